#!/usr/bin/env bash
# Runs inside tools/sandbox/client.sh: an RDP client that stays connected to the guest's desktop,
# for a test that gives it keyboard and mouse input at moments of the test's own choosing. Weston
# has a seat, and so a keyboard focus for the windows that open, only while a client is there.
# Once the desktop shows it makes /tmp/.guest-ports/rdp-connected; then it does each ACTION
# (xdotool arguments, split at spaces) once the file /tmp/.guest-ports/rdp-go-N appears, N
# counting from 1, and makes rdp-done-N after it. It ends after the last ACTION, when FreeRDP
# ends, or when a file does not come within 120 s.
# Usage: rdp-keys.sh ACTION...
set -euo pipefail
ports=/tmp/.guest-ports
display=:98
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -nolisten local >/tmp/xvfb.log 2>&1 &
# await SECONDS WHAT TEST...: TEST every tenth of a second, until it holds or SECONDS pass.
await() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "rdp-keys: $what did not come within the time" >&2; exit 1; }
    sleep 0.1
  done
}
await 10 "Xvfb's socket" test -S /tmp/.X11-unix/X98
export DISPLAY=$display
xfreerdp /v:127.0.0.1:3389 /cert:ignore /u:velmira /p: /size:1024x768 /bpp:24 /log-level:ERROR >/tmp/xfreerdp.log 2>&1 &
rdp=$!
# The desktop shows once the screen has more than a few colours (Xvfb alone has one).
desktop_shows() {
  kill -0 "$rdp" 2>/dev/null || { echo "rdp-keys: FreeRDP ended: $(tail -1 /tmp/xfreerdp.log)" >&2; exit 1; }
  [ "$(xwd -root -silent | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l)" -gt 8 ]
}
await 60 "the desktop" desktop_shows
: >"$ports/rdp-connected"
step=1
for action in "$@"; do
  await 120 "$ports/rdp-go-$step" test -e "$ports/rdp-go-$step"
  # shellcheck disable=SC2086 # an action is a line of arguments
  xdotool $action
  : >"$ports/rdp-done-$step"
  step=$((step + 1))
done
