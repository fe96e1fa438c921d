#!/usr/bin/env bash
# The viewer against a real guest desktop. Weston with its RDP back end serves a desktop whose
# background is a colour test pattern. Under Xvfb, a plain RDP client (xfreerdp) shows that desktop
# as the reference; the viewer connects beside it and must show the same desktop fitted into its
# window and centred, with black bars, also after the window is resized, both with bitmap frames
# and with byte-array frames, and without shared memory with the X server; it must draw frames as
# long as the desktop changes; and a click in its window must reach a program on the desktop. It
# trusts the server's certificate on first use in a private store of its own, refuses to start on
# a damaged one, gives up measuring a still desktop, and stops at SIGTERM while a server says
# nothing. Everything runs in private network and mount namespaces (a loopback and a /tmp of
# its own), so display numbers, ports and paths cannot collide with anything else.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
build=$repo/build/host
for program in "$build/tools/viewer/viewer" "$build/tools/viewer/viewer_probe" "$build/tools/render-png/render-png"; do
  [ -x "$program" ] || { echo "viewer test: $program is not built" >&2; exit 1; }
done
if [ "${KESTRY_VIEWER_TEST_NS:-}" != 1 ]; then
  # The Weston that serves the desktop, and the Wayland clients on it, are the guest image's
  # (built first when the machine's cache has none, before the network goes): this machine has
  # no Weston of its own. The image's lock, which use_image holds on descriptor 7, stays open
  # across the exec, so that no build removes the image while the test runs its programs.
  top=$repo
  . tools/sandbox/common.sh
  use_image "$(dpkg --print-architecture)"
  exec unshare --net --mount --ipc env KESTRY_VIEWER_TEST_NS=1 KESTRY_VIEWER_IMAGE="$image_root" "$0" "$@"
fi

mount --make-rprivate /
source tests/support/scratch-tmp.sh
mount_scratch_tmp
ip link set lo up
scratch=/tmp/viewer-test
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime WAYLAND_DISPLAY=wayland-viewer-test
port=3389
desktop=1280x720
window=800x600

pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ $status -ne 0 ]; then
    for log in "$scratch"/*.log; do echo "--- $log"; tail -n 20 "$log"; done
    rm -rf "$build/viewer-test" && cp -r "$scratch" "$build/viewer-test"
    echo "viewer test: its files are kept in $build/viewer-test"
  fi
  exit $status
}
trap cleanup EXIT

# in_image PROGRAM...: runs a program of the guest image on the image's root, in this test's
# network, with this environment and this /tmp, the scratch one. Stopping it (its bwrap) stops
# the program too.
in_image() {
  bwrap --ro-bind "$KESTRY_VIEWER_IMAGE" / --dev /dev --proc /proc --bind /tmp /tmp \
    --die-with-parent -- "$@"
}

# await SECONDS WHAT COMMAND...: runs COMMAND until it succeeds; fails the test after SECONDS.
await() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "viewer test: no $what after ${seconds}s" >&2
      return 1
    fi
    sleep 0.2
  done
}

echo "viewer test: guest desktop"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=viewer-test \
  -keyout "$scratch/tls.key" -out "$scratch/tls.crt" 2>/dev/null
"$build/tools/render-png/render-png" "$scratch/background.png" 1280 720 >/dev/null
cat >"$scratch/weston.ini" <<INI
[core]
idle-time=0
[shell]
panel-position=none
locking=false
background-image=$scratch/background.png
background-type=scale
INI
in_image weston --backend=rdp-backend.so --shell=desktop-shell.so --config="$scratch/weston.ini" \
  --socket="$WAYLAND_DISPLAY" --address=127.0.0.1 --port=$port \
  --rdp-tls-cert="$scratch/tls.crt" --rdp-tls-key="$scratch/tls.key" >"$scratch/weston.log" 2>&1 &
pids+=($!)
await 30 "RDP listener" sh -c "ss -Hltn 'sport = :$port' | grep -q ."

# Two X servers: one for the reference client, one for the viewer.
Xvfb :1 -screen 0 ${desktop}x24 -nolisten tcp -noreset >"$scratch/xvfb-reference.log" 2>&1 &
pids+=($!)
Xvfb :2 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$scratch/xvfb-viewer.log" 2>&1 &
pids+=($!)
await 30 "X servers" sh -c "DISPLAY=:1 xwd -root -silent >/dev/null && DISPLAY=:2 xwd -root -silent >/dev/null"

DISPLAY=:1 xfreerdp /v:127.0.0.1:$port /cert:ignore /size:$desktop /u:viewer-test /p: \
  -grab-keyboard >"$scratch/xfreerdp.log" 2>&1 &
pids+=($!)

# The viewer asks for RemoteFX, as the reference client gets it: the codec's losses then match, and
# the pictures compare pixel by pixel.
codec=(--codec rfx)

start_viewer() {  # FRAME-KIND WINDOW-SIZE
  # In the scratch folder, where a crashing JVM would leave its report.
  (cd "$scratch" && DISPLAY=:2 exec "$build/tools/viewer/viewer" --port $port --desktop $desktop "${codec[@]}" \
    --frames "$1" --window "$2" >"$scratch/viewer-$1.log" 2>&1) &
  viewer=$!
  pids+=($viewer)
}

# The view must match the reference; both are taken again until they agree, as the desktop's
# background is drawn a moment after the desktop appears.
view_matches() {  # FRAME-KIND WINDOW-SIZE
  DISPLAY=:1 xwd -root -silent >"$scratch/reference.xwd" &&
    DISPLAY=:2 xwd -name "kestry viewer" -silent >"$scratch/view-$1.xwd" &&
    "$build/tools/viewer/viewer_probe" compare "$scratch/reference.xwd" "$scratch/view-$1.xwd" "$2" \
      >"$scratch/compare-$1.log" 2>&1
}

echo "viewer test: bitmap frames, fitted into a $window window"
start_viewer bitmap $window
await 60 "first frame" grep -q "viewer: 1 frames drawn" "$scratch/viewer-bitmap.log"
echo "viewer test: the server's certificate is trusted on first use, in a store of the viewer's own"
store=$HOME/.config/kestry/viewer_known_hosts
grep "first connection to 127.0.0.1:$port: trusting its certificate, SHA-256 [0-9a-f:]* (kept in $store)" \
  "$scratch/viewer-bitmap.log"
[ "$(stat -c %a "$store" "$(dirname "$store")")" = "$(printf '600\n700')" ] ||
  { echo "viewer test: the store or its folder is not private: $(stat -c '%a %n' "$store" "$(dirname "$store")")" >&2; exit 1; }
grep -Eqx "127\.0\.0\.1 $port ([0-9a-f]{2}:){31}[0-9a-f]{2}" "$store" ||
  { echo "viewer test: the store holds no entry for the server: $(cat "$store")" >&2; exit 1; }
await 60 "view matching the desktop" view_matches bitmap $window
cat "$scratch/compare-bitmap.log"

echo "viewer test: Ctrl+Alt+O switches the frame-rate overlay on and off"
overlay_shows() {
  DISPLAY=:2 xwd -name "kestry viewer" -silent >"$scratch/view-overlay.xwd" &&
    "$build/tools/viewer/viewer_probe" overlay "$scratch/view-overlay.xwd" >"$scratch/overlay.log" &&
    grep -Eq '^FPS: [0-9]+\.[0-9] \| Frames: [0-9]+ \| Res: 800x600$' "$scratch/overlay.log"
}
DISPLAY=:2 "$build/tools/viewer/viewer_probe" key "kestry viewer" ctrl+alt+o
await 60 "overlay" overlay_shows
cat "$scratch/overlay.log"
DISPLAY=:2 "$build/tools/viewer/viewer_probe" key "kestry viewer" ctrl+alt+o
await 60 "view without the overlay" view_matches bitmap $window

echo "viewer test: the same after the window became wide (bars left and right)"
DISPLAY=:2 "$build/tools/viewer/viewer_probe" resize "kestry viewer" 1000 400
await 60 "view matching the desktop" view_matches bitmap 1000x400
cat "$scratch/compare-bitmap.log"

echo "viewer test: frames as the desktop changes"
in_image weston-simple-shm >"$scratch/simple-shm.log" 2>&1 &
animation=$!
pids+=($animation)
await 60 "60 frames drawn" grep -q "viewer: 60 frames drawn" "$scratch/viewer-bitmap.log"
kill $animation

echo "viewer test: a click in the viewer's window reaches the desktop"
# A window as large as the desktop opens at its top-left corner. The view's centre, (500, 200) of
# the 1000 x 400 window, is desktop pixel (640, 359): 144 + 640 * 0.5555556 and 359.99 truncated.
in_image weston-eventdemo --width=1280 --height=720 --log-button >"$scratch/eventdemo.log" 2>&1 &
pids+=($!)
click_reached() {
  DISPLAY=:2 "$build/tools/viewer/viewer_probe" click "kestry viewer" 500 200 &&
    grep -q "button: 272, state: pressed" "$scratch/eventdemo.log"
}
await 60 "click at the guest" click_reached
grep -m1 "button: 272, state: pressed" "$scratch/eventdemo.log" | grep "x: 640, y: 359"
# SIGTERM stops the viewer in order: it must end with status 0.
kill $viewer
wait $viewer

echo "viewer test: byte-array frames, in a window of the desktop's size"
start_viewer bytes $desktop
await 60 "view matching the desktop" view_matches bytes $desktop
cat "$scratch/compare-bytes.log"
kill $viewer
wait $viewer

echo "viewer test: without System V shared memory with the X server, pictures go over the connection"
# The viewer in an IPC namespace of its own, as in a container: either the X server cannot attach
# its segment (whose id, far above this test's few, names no segment the server sees), or no
# segment may be made at all.
for case in "own-ipc:echo 40000 >/proc/sys/kernel/shm_next_id" "no-segments:echo 0 >/proc/sys/kernel/shmmni"; do
  name=${case%%:*}
  # shellcheck disable=SC2016 # "$0" and "$@" are for the inner shell
  (cd "$scratch" && DISPLAY=:2 exec unshare --ipc sh -c "${case#*:}"'; exec "$0" "$@"' \
    "$build/tools/viewer/viewer" --port $port --desktop $desktop "${codec[@]}" --window $window \
    >"$scratch/viewer-$name.log" 2>&1) &
  viewer=$!
  pids+=("$viewer")
  await 60 "view matching the desktop ($name)" view_matches "$name" $window
  grep -q "pictures go to the X server over its connection instead" "$scratch/viewer-$name.log"
  kill $viewer
  wait $viewer
done

echo "viewer test: a damaged certificate store is an error that names it, and changes nothing"
damaged=$scratch/damaged-config/kestry
mkdir -p "$damaged"
head -c 300 /dev/urandom >"$damaged/viewer_known_hosts"
cp "$damaged/viewer_known_hosts" "$scratch/damaged-copy"
status=0
XDG_CONFIG_HOME=$scratch/damaged-config DISPLAY=:2 "$build/tools/viewer/viewer" --port $port \
  >"$scratch/viewer-damaged.log" 2>&1 || status=$?
if [ $status != 1 ] || ! grep -q "$damaged/viewer_known_hosts:[0-9]*: not a trusted certificate" \
  "$scratch/viewer-damaged.log" || ! cmp -s "$damaged/viewer_known_hosts" "$scratch/damaged-copy"; then
  echo "viewer test: a damaged store gave status $status: $(cat "$scratch/viewer-damaged.log")" >&2
  exit 1
fi
head -1 "$scratch/viewer-damaged.log"

echo "viewer test: --measure gives up on a still desktop, saying what it waited for"
status=0
(cd "$scratch" && DISPLAY=:2 exec "$build/tools/viewer/viewer" --port $port --desktop $desktop --measure 1000 \
  >"$scratch/viewer-measure.log" 2>&1) || status=$?
if [ $status != 1 ] || ! grep -q "measuring 1000 changed frames" "$scratch/viewer-measure.log" ||
  ! grep -q "gave up: [0-9]* of 1000 changed frames, and none for 10 s" "$scratch/viewer-measure.log"; then
  echo "viewer test: --measure on a still desktop gave status $status" >&2
  exit 1
fi
tail -1 "$scratch/viewer-measure.log"

echo "viewer test: SIGTERM stops a viewer whose server accepts and never answers"
silent=3390
# In a process group of its own, so that its sleeping child goes with it.
setsid socat TCP-LISTEN:$silent,bind=127.0.0.1,reuseaddr SYSTEM:"exec sleep 60" &
listener=$!
pids+=("$listener")
await 10 "silent listener" sh -c "ss -Hltn 'sport = :$silent' | grep -q ."
(cd "$scratch" && DISPLAY=:2 exec "$build/tools/viewer/viewer" --port $silent >"$scratch/viewer-silent.log" 2>&1) &
viewer=$!
pids+=("$viewer")
await 30 "connection to the silent server" sh -c "ss -Htn state established 'dport = :$silent' | grep -q ."
sleep 1  # into FreeRDP's wait for an answer
kill $viewer
await 10 "end of the viewer after SIGTERM" sh -c "! kill -0 $viewer"
wait $viewer
kill -- -"$listener"
echo "viewer test: passed"
