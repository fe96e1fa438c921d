include(${CMAKE_CURRENT_LIST_DIR}/android-visibility.cmake)

# The Android libraries link the NDK's log, android and jnigraphics libraries. Off Android our own
# stand-in layer (platform/) provides the same calls under the same names; nothing else in the tree
# knows which one it got.

if(ANDROID)
  add_library(jni_headers INTERFACE)  # jni.h is part of the NDK sysroot
  foreach(lib log android jnigraphics)
    add_library(ndk::${lib} INTERFACE IMPORTED)
    set_target_properties(ndk::${lib} PROPERTIES INTERFACE_LINK_LIBRARIES ${lib})
  endforeach()
  return()
endif()

# The JDK's headers serve every ABI: jni_md.h sizes its types from the compiler's own macros.
find_path(KESTRY_JNI_INCLUDE_DIR jni.h
  HINTS $ENV{JAVA_HOME}/include /usr/lib/jvm/java-17-openjdk-amd64/include /usr/lib/jvm/default-java/include
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(jni_headers INTERFACE)
target_include_directories(jni_headers SYSTEM INTERFACE ${KESTRY_JNI_INCLUDE_DIR} ${KESTRY_JNI_INCLUDE_DIR}/linux)

add_subdirectory(${CMAKE_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/platform)
foreach(lib log android jnigraphics)
  add_library(ndk::${lib} ALIAS ndk_standin)
endforeach()
