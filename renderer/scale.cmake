# The bilinear scaler behind ScaleInto: the plain row kernels for every processor, plus the set for
# the processor's own vector unit. The AVX-512 set is only entered after a run-time check, so only
# its file is built with those instructions.
target_sources(renderer_core PRIVATE scale_plan.cpp scale_rows_generic.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  target_sources(renderer_core PRIVATE scale_rows_avx512.cpp scale_rows_select_x86.cpp)
  set_source_files_properties(scale_rows_avx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f;-mavx512bw")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  target_sources(renderer_core PRIVATE scale_rows_neon.cpp)
else()
  target_sources(renderer_core PRIVATE scale_rows_select_generic.cpp)
endif()

if(KESTRY_BUILD_TESTS)
  kestry_test(aspect_fit_test aspect_fit_test.cpp LIBS renderer_core)
  # The test's own reference must not be fused either, or it would agree with a fused scaler.
  target_compile_options(aspect_fit_test PRIVATE -ffp-contract=off)
endif()
if(KESTRY_BUILD_BENCHMARKS)
  # libyuv is only the peer whose bilinear scaling the benchmark measures in the same run.
  find_library(LIBYUV yuv REQUIRED)
  kestry_benchmark(aspect_fit_bench aspect_fit_bench.cpp LIBS renderer_core ${LIBYUV})
endif()
