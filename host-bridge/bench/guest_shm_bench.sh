#!/usr/bin/env bash
# What the host app's System V memory costs the guest desktop, against the kernel's, in one run:
# boots the sandbox in turn beside the host app (the guest's calls through the shim and
# libdorvane_jni.so, as on the tablet) and with --kernel-shm, ROUNDS times each, and measures in
# each boot
#   - the time from the boot's start to Weston answering RDP (the host app's start is in it),
#   - x11perf -shmput500 in the guest, against Xwayland (MIT-SHM, images per second),
#   - 500 execs of /bin/true in the guest, the best of five runs (every program preloads the
#     shim, or none does).
# Prints each round as it ends, then the best of each side and the ratios against their targets:
# shmput bridge / kernel >= 0.9, the RDP time at most 1 s longer, an exec bridge / kernel <= 1.05.
# Needs root, the host build (with its JVM parts); takes about a minute per round.
# Usage: host-bridge/bench/guest_shm_bench.sh [ROUNDS]   (default 3)
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]?$ ]] || fail "usage: $0 [ROUNDS] (a whole number from 1 to 99)"
prepare_guest_test guest_shm_bench amd64
as_guest_user() { in_guest velmira env DISPLAY=:0 "$@"; }

# One boot: sets rdp_ms, shmput (images per second) and exec_ms (500 execs).
measure_boot() {
  local started
  started=$(uptime_ms)
  boot_sandbox 120 "$@"
  rdp_ms=$(($(uptime_ms) - started))
  wait_for 60 "Xwayland does not answer on :0" eval 'as_guest_user xdpyinfo >/dev/null 2>&1'
  shmput=$(as_guest_user x11perf -shmput500 -repeat 1 -time 2 2>&1 |
    sed -n 's/.*( *\([0-9.]*\)\/sec): ShmPutImage.*/\1/p' | tail -n 1)
  [ -n "$shmput" ] || failed "x11perf -shmput500 put no image in the guest (boot options: ${*:-none})"
  # The best of five runs of 500 execs: a run that the machine's other work disturbed is dropped.
  exec_ms=$(as_guest_user bash -c 'best=
    for _ in {1..5}; do
      started=$EPOCHREALTIME
      for _ in {1..500}; do /bin/true; done
      took=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000))
      [ -n "$best" ] && [ "$best" -le "$took" ] || best=$took
    done
    echo "$best"')
  stop_sandbox
  boot=""
}
best_high() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b > a) ? b : a }'; }
best_low() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

trap stop_sandbox EXIT
declare -A rdp shm execs
for round in $(seq "$rounds"); do
  # The two alternate, so that the machine's changing load falls on both; each keeps its best
  # round, the least disturbed on a shared machine.
  for side in bridge kernel; do
    options=()
    [ "$side" = bridge ] || options=(--kernel-shm)
    measure_boot "${options[@]}"
    rdp[$side]=$(best_low "${rdp[$side]:-}" "$rdp_ms")
    shm[$side]=$(best_high "${shm[$side]:-}" "$shmput")
    execs[$side]=$(best_low "${execs[$side]:-}" "$exec_ms")
    printf 'round %d of %d, %-6s: RDP after %5d ms, shmput500 %10s images/s, 500 execs %5d ms\n' \
      "$round" "$rounds" "$side" "$rdp_ms" "$shmput" "$exec_ms"
  done
done

verdict() { awk -v v="$1" -v limit="$3" -v way="$2" 'BEGIN { ok = way == ">=" ? v >= limit : v <= limit
  print ok ? "meets target (" way " " limit ")" : "MISSES target (" way " " limit ")" }'; }
shm_ratio=$(awk -v a="${shm[bridge]}" -v b="${shm[kernel]}" 'BEGIN { printf "%.3f", a / b }')
exec_ratio=$(awk -v a="${execs[bridge]}" -v b="${execs[kernel]}" 'BEGIN { printf "%.3f", a / b }')
rdp_more=$((rdp[bridge] - rdp[kernel]))
echo "best: shmput500 through the bridge ${shm[bridge]}/s, the kernel's ${shm[kernel]}/s: $shm_ratio, $(verdict "$shm_ratio" '>=' 0.9)"
echo "best: RDP answered after ${rdp[bridge]} ms with the host app, ${rdp[kernel]} ms without: $rdp_more ms more, $(verdict "$rdp_more" '<=' 1000)"
echo "best: 500 execs of /bin/true ${execs[bridge]} ms with the shim, ${execs[kernel]} ms without: $exec_ratio, $(verdict "$exec_ratio" '<=' 1.05)"
