# The protocol's bytes and the guest's exchanges over them. The guest shim links both, and it is
# preloaded into every guest program, so they use the C library alone: no exceptions, no RTTI and
# nothing else that needs the C++ runtime. Included by the bridge's folder and by the shim's,
# whichever comes first: the guest's own build (AArch64) has the shim without the bridge.
include_guard(GLOBAL)

# Code that the shim links.
function(dorvane_c_library_only target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The wire format alone, shared by the server and the guest.
add_library(dorvane_shm_protocol STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/shm_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/descriptor_message.cpp)
target_include_directories(dorvane_shm_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
dorvane_c_library_only(dorvane_shm_protocol)
kestry_android_library(dorvane_shm_protocol)

# One request and its answer, from the guest's side.
add_library(dorvane_shm_exchange STATIC ${CMAKE_CURRENT_LIST_DIR}/guest/shm_exchange.cpp)
target_include_directories(dorvane_shm_exchange PUBLIC ${CMAKE_CURRENT_LIST_DIR}/guest)
target_link_libraries(dorvane_shm_exchange PUBLIC dorvane_shm_protocol)
dorvane_c_library_only(dorvane_shm_exchange)
