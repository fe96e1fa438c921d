#!/usr/bin/env bash
# The guest desktop on this machine: installs what is missing, builds, boots the desktop in a
# sandbox (tools/sandbox/) and shows the supervisor's log live. Ctrl-C stops everything.
#
#   tools/run.sh                        boot; an RDP client connects to 127.0.0.1:3389
#   tools/run.sh --rdp-port N           the same on another local port
#   tools/run.sh --screenshot FILE.png  a PNG of the desktop: of the running sandbox, or of one
#                                       booted for it and stopped afterwards
#   tools/run.sh --send 'COMMAND'       runs COMMAND in the running sandbox as the session user
#   tools/run.sh --view                 boot, and watch and use the desktop in an X window through
#                                       librenderer.so (tools/viewer/); closing the window stops all
#                                       (KESTRY_RDP_PORT picks the local port, default 3389)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. tools/sandbox/common.sh

usage() { fail "usage: $0 [--rdp-port N | --screenshot FILE.png | --send 'COMMAND' | --view]"; }
[ $# -eq 0 ] || [ $# -eq 2 ] || [ "$*" = --view ] || usage
case "${1:-}" in
  "" | --rdp-port | --screenshot) ;;
  --view) [ -n "${DISPLAY:-}" ] || fail "--view shows an X window: run it on an X desktop (DISPLAY is not set)" ;;
  --send) exec tools/sandbox/send.sh "$2" ;;
  *) usage ;;
esac
if [ "${1:-}" = --screenshot ] && [ -n "$(sandbox_pid)" ]; then
  exec tools/sandbox/screenshot.sh "$2"
fi

[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it installs packages and boots a sandbox"
tools/setup-debian.sh
cmake --preset host >/dev/null
cmake --build build/host --target kestrymgr logcat

case "${1:-}" in
  "" | --rdp-port) exec tools/sandbox/boot.sh --rdp-port "${2:-3389}" ;;
  --view) exec tools/viewer/view-sandbox.sh ;;
esac

# A sandbox of its own for one picture: boot, wait until Weston answers RDP, take it, stop.
boot_in_background
tools/sandbox/screenshot.sh "$2"
