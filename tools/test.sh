#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration: the host build with the JVM
# tests, the shipping ABIs under qemu (i686, AArch64), AddressSanitizer+UBSan, ThreadSanitizer,
# a bounded run of every fuzz target, and the system tests (tests/system/*.sh: real programs, run
# against the host build). Usage: tools/test.sh [stage...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh --tests
tools/check-format.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host i686 aarch64 asan tsan fuzz system)
fuzz_seconds=${KESTRY_FUZZ_SECONDS:-60}
timings=()

# The system tests boot the guest desktop on both images, which a machine with an empty cache
# builds for minutes (arm64 longest: its packages' scripts run under qemu-user). They are built
# in the background from the start, while the other stages run; the system stage waits for them.
images=""
if [[ " ${presets[*]} " == *" system "* ]]; then
  mkdir -p build
  # In a process group of its own, which ends whole when this script ends before the build does.
  setsid bash -c 'tools/sandbox/image.sh amd64 && tools/sandbox/image.sh arm64' >build/test-images.log 2>&1 &
  images=$!
  trap '[ -z "$images" ] || kill -TERM -- -"$images" 2>/dev/null || true' EXIT
fi

for preset in "${presets[@]}"; do
  started=$SECONDS
  if [ "$preset" = system ]; then
    # Every system test drives programs of the host build, and the arm64 guest desktop the
    # aarch64 build's supervisor and guest shim; build them if no stage before did.
    cmake --preset host >/dev/null
    cmake --build --preset host
    cmake --preset aarch64 >/dev/null
    cmake --build build/aarch64 --target kestrymgr kestry_shm_shim
    images_started=$SECONDS
    if ! wait "$images"; then
      images=""
      cat build/test-images.log >&2
      echo "=== system: the guest images could not be built (their build's output is above)" >&2
      exit 1
    fi
    images=""
    timings+=("system/images $((SECONDS - images_started))s")
    for script in tests/system/*.sh; do
      [ -x "$script" ] || continue
      echo "=== system: $(basename "$script" .sh)"
      script_started=$SECONDS
      "$script"
      timings+=("system/$(basename "$script" .sh) $((SECONDS - script_started))s")
    done
    timings+=("$preset $((SECONDS - started))s")
    continue
  fi
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = fuzz ]; then
    for fuzzer in build/fuzz/fuzzers/*_fuzz; do
      [ -x "$fuzzer" ] || continue
      echo "=== fuzz: $(basename "$fuzzer") for ${fuzz_seconds}s"
      corpus="build/fuzz/corpus/$(basename "$fuzzer")"
      mkdir -p "$corpus"
      "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus"
    done
  else
    echo "=== $preset: test"
    ctest --preset "$preset"
  fi
  timings+=("$preset $((SECONDS - started))s")
done
echo "=== time per stage: ${timings[*]}"
echo "=== all green: ${presets[*]}"
