#!/usr/bin/env bash
# x11perf's shared-memory put (-shmput500) through the bridge, against the same with the kernel's
# own System V memory, in one run: two Xvfb servers side by side, one with its clients preloaded
# with the guest shim against a bridge held by a JVM, one plain. Prints both rates and the ratio.
# Run from anywhere, after building the host preset. Usage: shmput_bench.sh [ROUNDS [SECONDS]] (default 5 rounds of 2 s each)
set -euo pipefail
self=$(realpath "$0") # run again inside the namespaces, from the repository's top
cd "$(dirname "$self")/../.."
build=${KESTRY_BUILD:-build/host}
rounds=${1:-5}
seconds=${2:-2}
if [ $# -gt 2 ] || ! [[ $rounds =~ ^[1-9][0-9]{0,2}$ && $seconds =~ ^[1-9][0-9]{0,2}$ ]]; then
  echo "usage: $0 [ROUNDS [SECONDS]] (whole numbers from 1 to 999; default 5 rounds of 2 s each)" >&2
  exit 2
fi
source tools/shm-guest/x11-through-bridge.sh
require_bridge_build shmput_bench.sh
# A round runs x11perf twice, each a few times `seconds` with its calibration.
enter_private_namespaces $((600 + 20 * rounds * seconds)) "$self" "$@"

socket=/tmp/bridge.sock
start_bridge "$socket"
through_bridge "$socket"
start_xvfb 1
start_xvfb 2 "${bridge_env[@]}"

# Images per second of one x11perf round on display $1 (with the environment that follows).
rate() {
  local display=$1
  shift
  DISPLAY=:$display env "$@" x11perf -shmput500 -repeat 1 -time "$seconds" 2>&1 |
    tee -a "$scratch/x11perf.out" | sed -n 's/.*( *\([0-9.]*\)\/sec): ShmPutImage.*/\1/p' | tail -n 1
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

# The two alternate round by round, so that the machine's changing load falls on both, and each
# keeps its best round: on a shared machine the best is the least disturbed. A round takes a few
# times `seconds` (x11perf calibrates first), so each is printed as it ends.
kernel=0
bridge=0
for round in $(seq "$rounds"); do
  round_kernel=$(rate 1) || true # a failed round is reported below, with x11perf's output
  round_bridge=$(rate 2 "${bridge_env[@]}") || true
  printf 'round %d of %d: kernel System V %10s images/s, through bridge %10s images/s\n' \
    "$round" "$rounds" "${round_kernel:-failed}" "${round_bridge:-failed}"
  kernel=$(best "$kernel" "${round_kernel:-0}")
  bridge=$(best "$bridge" "${round_bridge:-0}")
done
if grep -q 'failed to attach' "$scratch/x11perf.out" || [ "$kernel" = 0 ] || [ "$bridge" = 0 ]; then
  cat "$scratch/x11perf.out" >&2
  exit 1
fi
printf 'x11perf -shmput500, kernel System V: %10.1f images/s (best of %d rounds)\n' "$kernel" "$rounds"
printf 'x11perf -shmput500, through bridge:  %10.1f images/s (best of %d rounds)\n' "$bridge" "$rounds"
awk -v b="$bridge" -v k="$kernel" -v target=0.9 'BEGIN {
  printf "bridge / kernel: %.2fx\n", b / k
  printf "verdict: %s target (>= %g)\n", (b / k >= target ? "meets" : "misses"), target
}'
