#!/usr/bin/env bash
# Runs inside the screenshot's own bubblewrap, as an id that is nobody's on this machine and not the
# guest's (tools/sandbox/client.sh): Xvfb, FreeRDP connected
# to Weston at 127.0.0.1:3389, and a capture of the screen, written as a PNG to standard output.
# Each ACTION, a line of xdotool arguments split at spaces (for example "mousemove 40 300 click 1"
# or "type nihao"), is done in turn on FreeRDP's window once the desktop shows, as a person's
# mouse and keyboard would: FreeRDP sends it to Weston like any input. The capture comes after.
# Usage: rdp-capture.sh WIDTHxHEIGHT [ACTION...]
set -eEuo pipefail
# A step that fails says which, so that the caller's last word from here is never empty.
trap 'echo "sandbox: the screenshot failed at line $LINENO: $BASH_COMMAND" >&2' ERR
size=$1
shift
display=:99

# Xvfb listens only on its socket in this bubblewrap's own /tmp: not on TCP, nor on an abstract
# socket, which every process of its network could reach.
Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp -nolisten local >/tmp/xvfb.log 2>&1 &
for _ in $(seq 100); do [ -S /tmp/.X11-unix/X99 ] && break; sleep 0.1; done
[ -S /tmp/.X11-unix/X99 ] || { echo "sandbox: Xvfb did not start: $(tail -1 /tmp/xvfb.log)" >&2; exit 1; }
export DISPLAY=$display

# Weston asks for no password; FreeRDP takes the certificate made for this sandbox as it comes.
connect() {
  xfreerdp /v:127.0.0.1:3389 /cert:ignore /u:velmira /p: /size:"$size" /bpp:24 \
    /log-level:ERROR >/tmp/xfreerdp.log 2>&1 &
  rdp=$!
}
rdp_last_word() { tail -1 /tmp/xfreerdp.log; }
rdp_ended() { echo "sandbox: FreeRDP ended: $(rdp_last_word)" >&2; exit 1; }

# The desktop is there once the screen shows more than a few colours (Xvfb alone is one colour,
# Weston's first frame a handful); then wait until two captures a second apart agree. Returns 1
# when FreeRDP ends first. A picture that is still blank, or still moving, after a minute is no
# screenshot of the desktop: the screenshot fails, saying which it was.
capture() { xwd -root -silent | xwdtopnm 2>/dev/null; }
colours() { capture | ppmhist -noheader | wc -l; }
wait_until_still() {
  local previous="" current deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$rdp" 2>/dev/null || return 1
    if [ "$(colours)" -gt 8 ]; then
      current=$(capture | md5sum)
      [ "$current" = "$previous" ] && return
      previous=$current
    fi
    sleep 1
  done
  if [ -n "$previous" ]; then
    echo "sandbox: the desktop did not hold still within 60 s: no two captures a second apart agreed" >&2
  else
    echo "sandbox: no desktop showed within 60 s: the screen kept to 8 colours or fewer" >&2
  fi
  exit 1
}

# Like a person whose client drops the connection, connect again, twice at most, before any action.
connect
for connects in 1 2 3; do
  wait_until_still && break
  [ "$connects" -lt 3 ] || rdp_ended
  echo "sandbox: FreeRDP ended: $(rdp_last_word); connecting again" >&2
  connect
done
if [ $# -gt 0 ]; then
  # Xvfb has no window manager: keys go to the window under the pointer, FreeRDP's, which covers
  # the screen. Each action gets a moment for the guest to take it in.
  for action in "$@"; do
    # shellcheck disable=SC2086 # an action is a line of arguments
    xdotool $action
    sleep 0.5
  done
  wait_until_still || rdp_ended
fi
capture | pnmtopng
