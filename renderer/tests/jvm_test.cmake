# The native methods driven through a real JVM: the app's Java class loads librenderer.so by its
# name and calls it with the stand-in's Surface and Bitmap objects. Each case runs in a private
# mount namespace, so the fixed node path "/dev/ashmem" can be given a file of the test's own.
find_library(KESTRY_JVM_LIBRARY jvm HINTS ${KESTRY_JNI_INCLUDE_DIR}/../lib/server NO_CMAKE_FIND_ROOT_PATH REQUIRED)
kestry_test(renderer_jvm_test tests/jvm_test.cpp tests/overlay_reader.cpp
  LIBS renderer_core ${KESTRY_JVM_LIBRARY} MOUNT_NS)
get_target_property(renderer_jar renderer_java JAR_FILE)
get_target_property(standin_jar ndk_standin_java JAR_FILE)
target_compile_definitions(renderer_jvm_test PRIVATE
  RENDERER_CLASS_PATH="${renderer_jar}:${standin_jar}"
  RENDERER_LIBRARY_DIR="$<TARGET_FILE_DIR:renderer>")
add_dependencies(renderer_jvm_test renderer renderer_java ndk_standin_java)
