#!/usr/bin/env bash
# Installs what is missing, then builds and tests every configuration: the host build with the JVM
# tests, the shipping ABIs under qemu (i686, AArch64), AddressSanitizer+UBSan, ThreadSanitizer,
# and a bounded run of every fuzz target. Usage: tools/test.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh
tools/check-format.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host i686 aarch64 asan tsan fuzz)
fuzz_seconds=${KESTRY_FUZZ_SECONDS:-60}

for preset in "${presets[@]}"; do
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
done
echo "=== all green: ${presets[*]}"
