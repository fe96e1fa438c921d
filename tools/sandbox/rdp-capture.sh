#!/usr/bin/env bash
# Runs inside the screenshot's own bubblewrap, on the sandbox's network: Xvfb, FreeRDP connected
# to Weston at 127.0.0.1:3389, and a capture of the screen, written as a PNG to standard output.
# Usage: rdp-capture.sh WIDTHxHEIGHT
set -euo pipefail
size=$1
display=:99

Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/tmp/xvfb.log 2>&1 &
for _ in $(seq 100); do [ -S /tmp/.X11-unix/X99 ] && break; sleep 0.1; done
[ -S /tmp/.X11-unix/X99 ] || { echo "sandbox: Xvfb did not start: $(tail -1 /tmp/xvfb.log)" >&2; exit 1; }
export DISPLAY=$display

# Weston asks for no password; FreeRDP takes the certificate made for this sandbox as it comes.
xfreerdp /v:127.0.0.1:3389 /cert:ignore /u:velmira /p: /size:"$size" /bpp:24 \
  /log-level:ERROR >/tmp/xfreerdp.log 2>&1 &
rdp=$!

# The desktop is there once the screen shows more than a few colours (Xvfb alone is one colour,
# Weston's first frame a handful); then wait until two captures a second apart agree.
capture() { xwd -root -silent | xwdtopnm 2>/dev/null; }
colours() { capture | ppmhist -noheader | wc -l; }
previous=""
for _ in $(seq 60); do
  kill -0 "$rdp" 2>/dev/null || { echo "sandbox: FreeRDP ended: $(tail -1 /tmp/xfreerdp.log)" >&2; exit 1; }
  if [ "$(colours)" -gt 8 ]; then
    current=$(capture | md5sum)
    [ "$current" = "$previous" ] && break
    previous=$current
  fi
  sleep 1
done
capture | pnmtopng
