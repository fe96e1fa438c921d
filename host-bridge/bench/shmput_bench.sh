#!/usr/bin/env bash
# x11perf's shared-memory put (-shmput500) through the bridge, against the same with the kernel's
# own System V memory, in one run: two Xvfb servers side by side, one with its clients preloaded
# with the guest shim against a bridge held by a JVM, one plain. Prints both rates and the ratio.
# Run from anywhere, after building the host preset. Usage: shmput_bench.sh [ROUNDS [SECONDS]] (default 5 rounds of 2 s each)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KESTRY_BUILD:-build/host}
source tools/shm-guest/x11-through-bridge.sh
enter_private_namespaces 900 "$0" "$@"

rounds=${1:-5}
seconds=${2:-2}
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
# keeps its best round: on a shared machine the best is the least disturbed.
kernel=0
bridge=0
for _ in $(seq "$rounds"); do
  kernel=$(best "$kernel" "$(rate 1)")
  bridge=$(best "$bridge" "$(rate 2 "${bridge_env[@]}")")
done
if grep -q 'failed to attach' "$scratch/x11perf.out" || [ "$kernel" = 0 ] || [ "$bridge" = 0 ]; then
  cat "$scratch/x11perf.out" >&2
  exit 1
fi
printf 'x11perf -shmput500, kernel System V: %10.1f images/s (best of %d rounds)\n' "$kernel" "$rounds"
printf 'x11perf -shmput500, through bridge:  %10.1f images/s (best of %d rounds)\n' "$bridge" "$rounds"
awk -v b="$bridge" -v k="$kernel" 'BEGIN { printf "bridge / kernel: %.2fx (target: at least 0.9x)\n", b / k }'
