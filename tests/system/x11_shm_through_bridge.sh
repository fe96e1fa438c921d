#!/usr/bin/env bash
# An X server and its clients share images through the host bridge: the bridge runs in a JVM,
# Xvfb and two X clients (one of ours that reads the pixels back, and x11perf) have the guest shim
# preloaded. The shared-memory put must succeed and every pixel arrive.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${KESTRY_BUILD:-build/host}
source tools/shm-guest/x11-through-bridge.sh
enter_private_namespaces 300 "$0" "$@"

socket=/tmp/bridge.sock
start_bridge "$socket"
through_bridge "$socket"
start_xvfb 1 "${bridge_env[@]}"

DISPLAY=:1 env "${bridge_env[@]}" timeout 60 "$build/tools/shm-guest/xshm_put_check" 640 480

perf=$(DISPLAY=:1 env "${bridge_env[@]}" timeout 120 x11perf -shmput10 -repeat 1 -time 1 2>&1)
echo "$perf" | grep 'ShmPutImage 10x10'
if echo "$perf" | grep -q 'failed to attach'; then
  echo "x11perf: $perf" >&2
  exit 1
fi

# Both sides attached through the bridge: the client's own attach and the X server's.
attaches=$(grep -c 'handle_shmat: .* fd sent to client' "$scratch/bridge.log" || true)
echo "segments attached through the bridge: $attaches"
[ "$attaches" -ge 4 ]
