#!/usr/bin/env bash
# The guest desktop comes back, and goes cleanly: boots kestrymgr in its sandbox, whose image asks
# it to keep the desktop's programs running, and checks that
#   - once Weston is killed, the supervisor starts it again, Weston answers RDP again and the
#     desktop is on a screenshot again,
#   - the viewer (tools/viewer), connected before, says that it lost the desktop, tries again on
#     its own and draws the desktop again (when the viewer is built),
#   - SIGTERM to the supervisor, as a container's stop sends it, ends every program of the
#     desktop within the grace period, and the supervisor exits with status 0.
# Prints how long the desktop took to come back and to stop. Needs root and the host build.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

work=$top/build/system/desktop_restart
log=$work/sandbox.log

check_setup
need_programs pngtopnm:netpbm Xvfb:xvfb
[ -x build/host/kestrymgr/kestrymgr ] && [ -x build/host/tools/logcat/logcat ] ||
  fail "build the host configuration first: cmake --preset host && cmake --build build/host"
! sandbox_started || fail "a sandbox of this checkout is running: stop it first (Ctrl-C in its terminal)"
viewer=$top/build/host/tools/viewer/viewer
rm -rf "$work"
mkdir -p "$work"

viewing=""
trap stop_sandbox EXIT
boot_sandbox 60
echo "desktop_restart: Weston answers RDP"

if [ -x "$viewer" ]; then
  # The viewer, drawing into an Xvfb of its own, as the screenshot's client runs
  # (tools/sandbox/client.sh), so that it leaves nothing on the machine.
  tools/sandbox/client.sh -- bash -c '
      Xvfb :98 -screen 0 1280x800x24 -nolisten tcp -nolisten local >/tmp/xvfb.log 2>&1 &
      for _ in $(seq 600); do [ -S /tmp/.X11-unix/X98 ] && break; sleep 0.1; done
      [ -S /tmp/.X11-unix/X98 ] || { echo "Xvfb did not listen on /tmp/.X11-unix/X98 within 60 s"; exit 1; }
      cd /tmp && DISPLAY=:98 exec "$0" --port 3389 --window 1024x640' "$viewer" >"$work/viewer.log" 2>&1 &
  viewing=$!
  wait_for 60 "the viewer drew no frame: see ${work#"$top/"}/viewer.log" grep -q "viewer: 1 frames drawn" "$work/viewer.log"
  echo "desktop_restart: the viewer shows the desktop"
else
  echo "desktop_restart: the viewer is not built (it needs FreeRDP 2, Xlib and a JVM): its part is skipped"
fi

# Weston goes as a crash would take it.
weston=$(first_guest_pid weston)
killed_ms=$(uptime_ms)
kill -KILL "$weston"
wait_for 30 "the supervisor did not start Weston again" grep -q 'weston started again after' "$log"
again=$(guest_pids weston | head -1)
[ -n "$again" ] && [ "$again" != "$weston" ] || failed "no new Weston runs in the sandbox"
wait_for_rdp "$sandbox" 60
back_ms=$(uptime_ms)
echo "desktop_restart: $(grep -o 'weston started again after [0-9]* s' "$log" | head -1), answering RDP $((back_ms - killed_ms)) ms after it was killed"
screenshot "$work/desktop-again.png"
[ "$(colours "$work/desktop-again.png")" -gt 8 ] || failed "the screenshot is blank: see $work/desktop-again.png"
echo "desktop_restart: the desktop is back (${work#"$top/"}/desktop-again.png)"

if [ -n "$viewing" ]; then
  wait_for 60 "the viewer did not say it lost the desktop" grep -q "connecting again in" "$work/viewer.log"
  wait_for 60 "the viewer did not draw the desktop again" grep -q "viewer: connected again to" "$work/viewer.log"
  grep "connecting again in" "$work/viewer.log" | sed 's/^/desktop_restart:   /'
  echo "desktop_restart: the viewer shows the desktop again"
  kill "$viewing"
  wait "$viewing" 2>/dev/null || true
  viewing=""
fi

# The stop a container gets: SIGTERM to the supervisor, the namespace's second process here.
supervisor=$(first_guest_pid kestrymgr)
stop_ms=$(uptime_ms)
kill -TERM "$supervisor"
wait_for 20 "the supervisor did not end" eval '! kill -0 "$supervisor" 2>/dev/null'
ended_ms=$(uptime_ms)
wait_for 10 "the sandbox did not end" eval '! kill -0 "$boot" 2>/dev/null'
grep -q 'every process of the desktop has ended' "$log" || failed "the log does not show the desktop's end"
! grep -q 'SIGKILL to every process' "$log" || failed "a program of the desktop needed SIGKILL"
grep -q 'the supervisor ended with status 0' "$log" || failed "the supervisor did not exit with status 0: $(tail -1 "$log")"
echo "desktop_restart: SIGTERM ended the desktop in $((ended_ms - stop_ms)) ms; the supervisor exited with status 0"
