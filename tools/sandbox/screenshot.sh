#!/usr/bin/env bash
# Saves a PNG of the running sandbox's desktop, as an RDP client sees it.
#
# FreeRDP, run as tools/sandbox/client.sh runs the guest's clients, connects to Weston through the
# sandbox's relay, draws into an Xvfb screen of the same size, and xwd takes that screen once the
# picture shows
# more than a few colours and has held still for a moment. Xvfb, FreeRDP and their files live in a
# bubblewrap of their own, with a network and a /tmp of their own, so nothing is left on the
# machine; they run as an id of no account, without capabilities, since FreeRDP reads what the
# guest's RDP server sends.
#
# With ACTIONs, lines of xdotool arguments, the mouse and keyboard of that RDP client do each in
# turn once the desktop shows, and the picture is taken after: for example
#   tools/sandbox/screenshot.sh typed.png 1024x768 "mousemove 100 450 click 1" "type hello"
#
# Usage: tools/sandbox/screenshot.sh OUT.png [WIDTHxHEIGHT [ACTION...]]   (default 1024x768)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

[ $# -ge 1 ] || fail "usage: $0 OUT.png [WIDTHxHEIGHT [ACTION...]]"
out=$(realpath -m "$1")
size=${2:-1024x768}
actions=("${@:3}")
[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): the screenshot switches to the sandbox clients' id"
need_programs xfreerdp:freerdp2-x11 Xvfb:xvfb xwd:x11-apps xwdtopnm:netpbm
[ ${#actions[@]} -eq 0 ] || need_programs xdotool:xdotool
sandbox_started || fail "no sandbox is running: start one with tools/run.sh"

# The picture comes back on standard output, so OUT.png may lie anywhere, in /tmp as well.
png=$(mktemp "$out.XXXXXX")
trap 'rm -f "$png"' EXIT
"$top/tools/sandbox/client.sh" -- "$top/tools/sandbox/rdp-capture.sh" "$size" "${actions[@]}" >"$png"
chmod 644 "$png"
mv "$png" "$out"
echo "sandbox: saved the desktop to $1" >&2
