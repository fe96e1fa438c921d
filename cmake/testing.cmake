# Test, benchmark and fuzz helpers shared by every deliverable's folder.

if(KESTRY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KESTRY_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # How every benchmark prints its ratios and their verdicts (headers only).
  add_library(kestry_bench_report INTERFACE)
  target_include_directories(kestry_bench_report INTERFACE ${CMAKE_SOURCE_DIR}/tests/support/bench)
  target_link_libraries(kestry_bench_report INTERFACE benchmark::benchmark)
endif()

# kestry_test(<name> <sources>... [LIBS <libs>...] [MOUNT_NS])
# One gtest binary; every case runs as a process of its own under CTest. MOUNT_NS runs each
# process in a private mount namespace first, so that a test may mount over fixed system paths
# such as /dev/socket, /etc or /tmp without touching the machine's own.
function(kestry_test name)
  cmake_parse_arguments(ARG "MOUNT_NS" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_MOUNT_NS)
    target_link_libraries(${name} PRIVATE kestry_ns_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest ${ARG_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# kestry_benchmark(<name> <sources>... [LIBS <libs>...])
function(kestry_benchmark name)
  if(NOT KESTRY_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark kestry_bench_report ${ARG_LIBS})
endfunction()

# kestry_fuzzer(<name> <sources>... [LIBS <libs>...])
# Named *_fuzz so that CI finds and runs every one of them for a bounded time.
function(kestry_fuzzer name)
  if(NOT KESTRY_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()

# kestry_program_by(<target> <compiler> <program> <source> [FLAGS <flags>...])
# A test's helper program of one source file, made by `compiler` rather than by this
# configuration's own: a program of another ABI than the configuration's, such as the machine's
# own in a cross build. <target> makes it as ${CMAKE_CURRENT_BINARY_DIR}/<program>, with the
# warnings of every other program here.
function(kestry_program_by target compiler program source)
  cmake_parse_arguments(ARG "" "" "FLAGS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${program})
  set(flags -std=c++20 -O2 -Wall -Wextra ${ARG_FLAGS})
  if(KESTRY_WERROR)
    list(APPEND flags -Werror)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${compiler} ${flags} -o ${output} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()

if(KESTRY_BUILD_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
endif()
