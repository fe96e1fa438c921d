#!/usr/bin/env bash
# Boots the guest desktop in its sandbox and shows it in the viewer; closing the viewer's window,
# or Ctrl-C, stops both. tools/run.sh --view runs this after the set-up and the build.
# The sandbox's RDP port is forwarded to 127.0.0.1:3389, or to KESTRY_RDP_PORT when that is set.
# Usage: tools/viewer/view-sandbox.sh [--arch amd64|arm64]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

port=${KESTRY_RDP_PORT:-3389}
viewer=$top/build/host/tools/viewer/viewer
cmake --build "$top/build/host" --target viewer >/dev/null
[ -x "$viewer" ] || fail "the viewer was not built: it needs FreeRDP 2 and Xlib (run tools/setup-debian.sh)"

boot_in_background "$@" --rdp-port "$port"
echo "viewer: Ctrl+Alt+O switches the frame-rate overlay; close the window to stop" >&2
"$viewer" --port "$port"
