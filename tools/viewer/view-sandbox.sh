#!/usr/bin/env bash
# Boots the guest desktop in its sandbox and shows it in the viewer. The two stop together:
# closing the viewer's window, or Ctrl-C, stops both, and a sandbox that ends ends the viewer.
# tools/run.sh --view runs this after the set-up and the build.
# The viewer plays the desktop's sound too, from the sandbox's sound server's forwarded port.
# Usage: tools/viewer/view-sandbox.sh [--arch amd64|arm64] [--guest NAME] [--no-network]
#   [--rdp-port N] [--audio-port N] [--kernel-shm] [--print-dir DIR] [--speech-file FILE.wav]
#   (default ports 3389 and 4714; --guest, --no-network, --kernel-shm, --print-dir and
#   --speech-file as for boot.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

arch=()
port=3389
audio_port=4714
boot_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --kernel-shm | --no-network)
      boot_options+=("$1")
      shift
      continue
      ;;
    --arch) arch=(--arch "${2:?}") ;;
    --guest | --print-dir | --speech-file) boot_options+=("$1" "${2:?}") ;;
    --rdp-port) port=${2:?} ;;
    --audio-port) audio_port=${2:?} ;;
    *) fail "usage: $0 [--arch amd64|arm64] [--guest NAME] [--no-network] [--rdp-port N] [--audio-port N] [--kernel-shm] [--print-dir DIR] [--speech-file FILE.wav]" ;;
  esac
  shift 2
done
viewer=$top/build/host/tools/viewer/viewer
cmake --build "$top/build/host" --target viewer >/dev/null
need_programs xauth:xauth
[ -x "$viewer" ] || fail "the viewer was not built: it needs FreeRDP 2 and Xlib (run tools/setup-debian.sh)"

# The viewer reads what the guest's RDP server sends, so it never runs as root: it runs as the
# person who asked for it with sudo, whose display and sound server these are, in their home; or,
# for root itself, as the sandbox clients' id (an id of no account), its home in build/viewer-home/.
# Either way without capabilities, and with a copy of this display's cookie, which root may read.
if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
  viewer_id=(--reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups)
  home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  owner=$SUDO_UID:$SUDO_GID
  runtime=/run/user/$SUDO_UID
else
  viewer_id=(--reuid="$client_id" --regid="$client_id" --clear-groups)
  home=$top/build/viewer-home
  owner=$client_id:$client_id
  runtime=$home
  mkdir -p -m 700 "$home"
  chown "$owner" "$home"
fi
cookie=$(mktemp)
trap 'rm -f "$cookie"' EXIT
xauth extract "$cookie" "$DISPLAY" 2>/dev/null || true
chown "$owner" "$cookie"

boot_in_background "${arch[@]}" --rdp-port "$port" --audio-port "$audio_port" "${boot_options[@]}"
trap 'rm -f "$cookie"; kill "$sandbox_boot" 2>/dev/null; wait "$sandbox_boot" 2>/dev/null || true' EXIT
echo "viewer: Ctrl+Alt+O switches the frame-rate overlay; close the window or press Ctrl-C to stop" >&2
# Programs started in the background of a script ignore Ctrl-C: this script takes it and stops
# the viewer (the sandbox stops when the script exits).
setpriv "${viewer_id[@]}" --inh-caps=-all --bounding-set=-all --no-new-privs -- \
  env HOME="$home" XDG_RUNTIME_DIR="$runtime" XAUTHORITY="$cookie" \
  "$viewer" --port "$port" --audio-port "$audio_port" &
viewing=$!
trap 'kill "$viewing" 2>/dev/null || true' INT TERM
status=0
wait -n "$viewing" "$sandbox_boot" || status=$?
if kill -0 "$viewing" 2>/dev/null && ! kill -0 "$sandbox_boot" 2>/dev/null; then
  echo "viewer: the sandbox ended; stopping the viewer" >&2
  kill "$viewing" 2>/dev/null || true
  status=1
fi
# A stop asked while waiting interrupts the wait; the viewer's own end comes a moment later.
while kill -0 "$viewing" 2>/dev/null; do wait "$viewing" || true; done
echo "viewer: stopped" >&2
exit "$status"
