#!/usr/bin/env bash
# The guest desktop, for real: boots kestrymgr in its sandbox on the guest image of an
# architecture (amd64 by default, arm64 under qemu-user), with Debian's programs, and checks, from
# the log reader's records and from /proc, that
#   - Weston's environment holds the D-Bus variables the supervisor imported from dbus-launch,
#   - cupsd runs as root,
#   - PulseAudio answers on "/tmp/pulse_socket" and on TCP port 4714,
#   - Weston answers RDP, and a screenshot over RDP is not blank,
#   - logrotate ran, and a command sent to the shell-command service runs, on the image's machine
#     (uname -m) and not on this one's files, and an X client and a Wayland client sent so, with
#     the guest's own environment, show their windows on the desktop (xeyes, weston-flower),
#   - no process but the boot script holds the sandbox's locks,
#   - and stopping the sandbox leaves no process, mount or file behind.
# Builds the image first when the machine's cache has none (tools/sandbox/image.sh). Prints how
# long the image and the desktop took, and how the desktop's time splits. Needs root, the host
# build and, for arm64, the aarch64 build's kestrymgr.
# Usage: tests/system/guest_desktop.sh [amd64|arm64]
# No pipefail: the checks below stop reading early (grep -q, head -c), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

arch=${1:-amd64}
case $arch in
  amd64) machine=x86_64 ;;
  arm64) machine=aarch64 ;;
esac
prepare_guest_test guest_desktop "$arch"
need_programs pngtopnm:netpbm socat:socat

# When a process started, in milliseconds since the machine booted (the kernel counts in ticks).
started_ms() { awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%d", $20 * 1000 / tick }' "/proc/$1/stat"; }
# Runs a command inside the sandbox (all its namespaces) as the session user.
as_guest_user() { in_guest velmira env DISPLAY=:0 "$@"; }

# What this run could leave on the machine, outside build/.
leftovers=(/tmp/.X99-lock /tmp/.X11-unix/X99 /dev/socket /mnt/kestry /run/host /tmp/rshell.sock
  /tmp/pulse_socket /root/.config/freerdp)
existing=()
for path in "${leftovers[@]}"; do [ ! -e "$path" ] || existing+=("$path"); done

started=$SECONDS
# Held until the test ends (use_image), so that no build replaces the image whose lock is
# checked below before the sandbox boots on it.
use_image "$arch"
echo "guest_desktop: the $arch image was ready after $((SECONDS - started)) s"

# The emulator's handler lives in the sandbox's own namespace: the machine's handlers stay as
# they were, while the sandbox runs as after.
machine_handlers() { ls /proc/sys/fs/binfmt_misc/ 2>/dev/null | tr '\n' ' '; }
handlers_before=$(machine_handlers)

echo "guest_desktop: booting the sandbox"
booted_ms=$(uptime_ms)
trap stop_sandbox EXIT
boot_sandbox 60 --arch "$arch"
mnt_ns=$(sed -n 's/.*"mnt-namespace": *\([0-9]*\).*/\1/p' "$sandbox_state/sandbox.json")
rdp_ms=$(uptime_ms)
echo "guest_desktop: Weston answers RDP"

# The locks, the one that keeps a second sandbox of this checkout out and the image's, stay with
# the boot script: nothing it started, in the sandbox or beside it, has either file open. (Others
# may share the image's lock: this test, and another checkout's sandbox on the same image.)
started_by_boot() {
  local pid=$1
  while [ "$pid" -gt 1 ]; do
    pid=$(awk '{ print $4 }' "/proc/$pid/stat" 2>/dev/null) || return 1
    [ "$pid" != "$boot" ] || return 0
  done
  return 1
}
boot_comm=$(cat "/proc/$boot/comm")
for lock in "$top/build/sandbox.lock" "$image_root.lock"; do
  holders=""
  for holder in $(find /proc/[0-9]*/fd -lname "$lock" 2>/dev/null | cut -d/ -f3 | sort -u); do
    # The boot script's own moments are no stray holder: its subshells and the programs they run
    # for a moment (a look whether the sandbox runs, with flock -n; a pause of its waits) hold
    # its descriptor while it still lays out its relays.
    case $(cat "/proc/$holder/comm" 2>/dev/null) in flock | sleep | "$boot_comm") continue ;; esac
    ! started_by_boot "$holder" || holders+=" $holder"
  done
  [ -z "$holders" ] || failed "processes the boot script started hold $lock open:$holders"
done
echo "guest_desktop: only the boot script holds the sandbox's locks"
[ "$(machine_handlers)" = "$handlers_before" ] ||
  failed "the machine's binfmt_misc changed: [$handlers_before] became [$(machine_handlers)]"

wait_for 10 "the log shows no D-Bus variables imported" grep -q DBUS_SESSION_BUS_ADDRESS= "$log"

# How the time splits: when each step's process began (from /proc, in the kernel's 10 ms ticks),
# and, from Weston's launch on, the millisecond times of the log's records and of Weston's log.
parent_of() { awk '{ sub(/.*\) /, ""); print $2 }' "/proc/$1/stat"; }
# The sandbox's first process is the supervisor; its parent, which made the namespaces, began first.
namespaces_ms=$(started_ms "$(parent_of "$sandbox")")
kestrymgr_ms=$(started_ms "$(first_guest_pid kestrymgr)")
dbus_ms=$(started_ms "$(first_guest_pid dbus-daemon)")
weston_ms=$(started_ms "$(parent_of "$(first_guest_pid weston)")")
ms_of_day() {
  local h m s ms
  IFS=':.' read -r h m s ms <<<"$1"
  echo $(((10#$h * 3600 + 10#$m * 60 + 10#$s) * 1000 + 10#$ms))
}
imported_at=$(ms_of_day "$(grep -m1 DBUS_SESSION_BUS_ADDRESS= "$log" | cut -d' ' -f2)")
# When a line of Weston's log was written, counted from the import's record, which is when the
# supervisor launched Weston.
weston_log_at() {
  local line
  line=$(in_guest velmira grep -m1 "$1" /mnt/kestry/log/weston.log | sed -n 's/^\[\([0-9:.]*\)\].*/\1/p')
  [ -n "$line" ] || failed "Weston's log has no line with '$1'"
  echo $((weston_ms - booted_ms + $(ms_of_day "$line") - imported_at))
}
figures=(
  "supervisor started:$((kestrymgr_ms - booted_ms)):state folder and log reader $((namespaces_ms - booted_ms)), then the guest's mounts"
  "bus daemon started:$((dbus_ms - booted_ms)):environment, directories, dbus-launch"
  "Weston launched:$((weston_ms - booted_ms)):the bus up, its variables imported"
  "Weston's first log line:$(weston_log_at '] weston '):the wrapper, Weston loaded"
  "RDP back end up:$(weston_log_at 'TLS support activated'):FreeRDP loaded, the TLS pair read"
  "Xwayland listening:$(weston_log_at 'xserver listening'):the desktop shell loaded"
  "RDP answered:$((rdp_ms - booted_ms)):an X.224 request confirmed (tried every 20 ms)"
)

# D-Bus: the address the log shows imported is the one Weston was started with.
address=$(grep -o 'DBUS_SESSION_BUS_ADDRESS=[^ ]*' "$log" | head -1)
weston=$(first_guest_pid weston)
tr '\0' '\n' <"/proc/$weston/environ" | grep -qxF "$address" ||
  failed "Weston's environment lacks $address"
tr '\0' '\n' <"/proc/$weston/environ" | grep -q '^DBUS_SESSION_BUS_PID=[0-9]' ||
  failed "Weston's environment lacks DBUS_SESSION_BUS_PID"
echo "guest_desktop: Weston has the session bus: ${address#*=}"

cupsd=$(first_guest_pid cupsd)
# Guest root is the first id of the guest's range on this machine.
grep -qE "^Uid:\s+$guest_ids\s+$guest_ids\s+$guest_ids\s+$guest_ids$" "/proc/$cupsd/status" || failed "cupsd does not run as root"
echo "guest_desktop: cupsd runs as root"

pulse_answers() { as_guest_user pactl -s unix:/tmp/pulse_socket info 2>/dev/null | grep -q '^Server Name: pulseaudio'; }
wait_for 30 "PulseAudio does not answer on /tmp/pulse_socket" pulse_answers
pulse_shell=$(parent_of "$(first_guest_pid pulseaudio)")
figures+=("PulseAudio launched:$(($(started_ms "$pulse_shell") - booted_ms)):the launches of Weston, CUPS and PulseAudio")
# The simple protocol streams the recorded (here: silent) sound to whoever connects.
bytes=$(nsenter --net="/proc/$sandbox/ns/net" timeout 10 socat -u TCP:127.0.0.1:4714 - 2>/dev/null |
  head -c 4096 | wc -c)
[ "$bytes" -eq 4096 ] || failed "PulseAudio sent $bytes bytes, not a stream, on TCP port 4714"
echo "guest_desktop: PulseAudio answers on /tmp/pulse_socket and TCP port 4714"

screenshot "$work/desktop.png"
[ "$(colours "$work/desktop.png")" -gt 8 ] || failed "the screenshot is blank: see $work/desktop.png"
echo "guest_desktop: the desktop over RDP has $(colours "$work/desktop.png") colours (${work#"$top/"}/desktop.png)"

# The guest services beside the desktop: the log rotation ran once at start, with the image's
# configuration; the shell-command service runs what it is sent as the session user.
wait_for 30 "the log shows no successful logrotate run" grep -q 'LogMonitor: logrotate success' "$log"
echo "guest_desktop: logrotate ran with the guest's configuration"
wait_for_shell_service
[ "$(tools/sandbox/send.sh 'echo hello from $USER')" = "hello from velmira" ] ||
  failed "the shell-command service did not run echo as velmira"
[ "$(tools/sandbox/send.sh 'uname -m')" = "$machine" ] || failed "the guest is not an $machine machine"
[ "$(tools/sandbox/send.sh "ls -d '$top' 2>/dev/null || echo absent")" = absent ] ||
  failed "the guest sees this machine's files ($top)"
echo "guest_desktop: the shell-command service runs commands as velmira on $machine, away from this machine's files"
tools/sandbox/send.sh 'xeyes >/dev/null 2>&1 &'
xeyes_shown() { as_guest_user xwininfo -root -tree 2>/dev/null | grep -q '"xeyes"'; }
wait_for 20 "xeyes sent to the shell-command service shows no window" xeyes_shown
screenshot "$work/xeyes.png"
# Two screenshots show the same desktop when they agree below the panel, whose clock may have
# moved on between them.
same_desktop() { cmp -s <(pngtopnm "$1" | pamcut -top 40) <(pngtopnm "$2" | pamcut -top 40); }
same_desktop "$work/desktop.png" "$work/xeyes.png" && failed "the desktop looks the same with xeyes running"
echo "guest_desktop: xeyes sent to /tmp/rshell.sock shows its window (${work#"$top/"}/xeyes.png)"
# The client logs its protocol messages: once it attaches a buffer to its surface, it has found
# Weston by WAYLAND_DISPLAY and Weston has configured its window.
tools/sandbox/send.sh 'WAYLAND_DEBUG=1 weston-flower >/dev/null 2>/tmp/weston-flower.log &'
flower_drawn() { in_guest velmira grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' /tmp/weston-flower.log; }
wait_for 20 "weston-flower drew no window (its log: build/sandbox/tmp/weston-flower.log)" flower_drawn
screenshot "$work/wayland.png"
same_desktop "$work/xeyes.png" "$work/wayland.png" && failed "the desktop looks the same with weston-flower running"
echo "guest_desktop: weston-flower sent to /tmp/rshell.sock shows its window beside xeyes (${work#"$top/"}/wayland.png)"

# A clean end. The sandbox's processes are taken by their namespaces before it, and looked for
# by process id and start time after it (still_running): once the namespaces have gone, their
# numbers may be another sandbox's (another checkout's tests, a screenshot's client).
in_sandbox=$(ps -e -o pid=,pidns=,mntns= | awk -v pid_ns="$pid_ns" -v mnt_ns="$mnt_ns" '$2 == pid_ns || $3 == mnt_ns { print $1 }')
running_before=$(process_table | awk 'NR == FNR { ours[$1]; next } $1 in ours { print $1, $4, $5 }' <(echo "$in_sandbox") -)
kill -TERM "$boot"
wait_for 20 "the sandbox did not stop" eval '! kill -0 "$boot" 2>/dev/null'
left=$(still_running "$running_before")
[ -z "$left" ] || failed "processes outlived the sandbox: $left"
! pgrep -f "$top/build/host/tools/logcat/logcat" >/dev/null || failed "the log reader outlived the sandbox"
! grep -qF "$sandbox_state" /proc/self/mountinfo || failed "a mount of the sandbox is left on the machine"
for path in "${leftovers[@]}"; do
  [ ! -e "$path" ] || [[ " ${existing[*]} " == *" $path "* ]] || failed "the sandbox left $path behind"
done
[ "$(machine_handlers)" = "$handlers_before" ] ||
  failed "the machine's binfmt_misc changed: [$handlers_before] became [$(machine_handlers)]"
echo "guest_desktop: stopped, nothing left behind, the machine's binfmt handlers as they were"

echo "guest_desktop: from the start of the sandbox to Weston answering RDP, in ms:"
for figure in "${figures[@]}"; do
  IFS=: read -r what when why <<<"$figure"
  printf '%s\t%s\t%s\n' "$when" "$what" "$why"
done | sort -n | while IFS=$'\t' read -r when what why; do
  printf '  %-26s %8s   %s\n' "$what" "$when" "$why"
done
