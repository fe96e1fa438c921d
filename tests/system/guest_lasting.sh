#!/usr/bin/env bash
# A guest lasts, as a person's desktop does: on a throwaway guest of the test's own, booted again
# and again,
#   - the session user writes ~/Documents/note.txt and installs hello with sudo apt-get (update,
#     then install, from the machine's own apt sources, through the guest's network), which
#     tools/run.sh --send --root finds as the guest's root; after a clean stop (SIGTERM, which
#     the supervisor passes on) and a new boot, both are there; so is Weston's package,
#     reinstalled as an upgrade would, under the wrapper that lies over its /usr/bin/weston;
#   - the guest reaches no port that listens only on this machine's loopback;
#   - from this machine: the guest's folder is 0700 and guest root's, and what guest root made in
#     it belongs to the guest's range, not to uid 0;
#   - a second boot of the running guest is refused, naming the run that holds it;
#   - after sync in the guest and SIGKILL of the run, the next boot finds what was synced;
#   - tools/run.sh --reset asks first (and, with no terminal to ask on, changes nothing); with
#     --yes it makes the system anew: hello is gone, the note is kept;
#   - a boot that finds the guest's folder damaged (a part missing, a link planted where the boot
#     mounts), or its disk full, says so and changes nothing.
# It prints the first and later boots' times to RDP and the guest's size. Needs root, the host
# build and the network that the machine's apt sources are on.
# Usage: tests/system/guest_lasting.sh
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

# The test boots its guest again and again: stop_sandbox keeps it until the test ends.
keep_guest=yes
prepare_guest_test guest_lasting amd64
need_programs socat:socat
listener=""
finish() {
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  keep_guest=no
  stop_sandbox
}
trap finish EXIT
guest_dir=$work/guests/amd64

# boot_timed WHAT: boots the test's guest, waits for its shell-command service, and prints how long
# the boot took until Weston answered RDP.
boot_timed() {
  local started=$(uptime_ms)
  boot_sandbox 60
  echo "guest_lasting: $1 boot, to Weston answering RDP: $(($(uptime_ms) - started)) ms"
  wait_for_shell_service
}
# stop_cleanly: SIGTERM to the run, as Ctrl-C does, which the supervisor passes on to the desktop.
stop_cleanly() {
  kill -TERM "$boot"
  wait "$boot" || true
  grep -q 'SIGTERM to every process of the desktop' "$log" || failed "the stop sent the desktop's programs no SIGTERM"
  grep -q 'sandbox: stopped' "$log" || failed "the run did not say that it stopped"
}
# in_session COMMAND: COMMAND's output as the session user, through the shell-command service.
in_session() { tools/sandbox/send.sh "$1" 2>&1; }

# The image is built first when the cache has none, so that the first boot's time is the boot's.
tools/sandbox/image.sh amd64 >/dev/null 2>>"$log" || failed "the amd64 guest image could not be built"
boot_timed first
[ "$(stat -c '%u:%g %a' "$guest_dir")" = "$guest_root_owner 700" ] ||
  failed "the guest's folder is $(stat -c '%u:%g %a' "$guest_dir"), not guest root's alone"

in_session 'mkdir -p ~/Documents && echo "kept across boots" >~/Documents/note.txt'
said=$(in_session 'sudo apt-get update >/tmp/apt.log 2>&1 && sudo apt-get install -y hello >>/tmp/apt.log 2>&1 && echo installed')
[ "$said" = installed ] || failed "sudo apt-get could not install hello: $said (its output: build/sandbox/tmp/apt.log)"
# Weston's own package, whose /usr/bin/weston the image folder's wrapper lies over, is upgraded as
# any other: its new version lands beside the wrapper, which starts it at the next boot.
said=$(in_session 'sudo apt-get install -y --reinstall weston >>/tmp/apt.log 2>&1 && echo reinstalled')
[ "$said" = reinstalled ] || failed "sudo apt-get could not reinstall weston: $said (its output: build/sandbox/tmp/apt.log)"
[ -x "$guest_dir/system/usr/bin/weston.distrib" ] || failed "weston's reinstalled /usr/bin/weston is not beside the wrapper"
[ "$(in_session 'LANG=C hello')" = "Hello, world!" ] || failed "hello does not run in the guest"
said=$(tools/run.sh --send --root 'id -u; test -x /usr/bin/hello && echo hello' 2>&1)
[ "$said" = $'0\nhello' ] || failed "tools/run.sh --send --root does not run a command as the guest's root: $said"
hello=$guest_dir/system/usr/bin/hello
[ "$(stat -c %u:%g "$hello")" = "$guest_root_owner" ] || failed "$hello, made by guest root, is $(stat -c %u:%g "$hello")"
[ "$(stat -c %u "$guest_dir/home/velmira/Documents/note.txt")" = "$((guest_ids + 1500))" ] ||
  failed "the note is not the session user's, $((guest_ids + 1500)), on this machine"
! find "$guest_dir/system" "$guest_dir/home" -uid 0 | grep -q . || failed "the guest made files of this machine's root"
echo "guest_lasting: the note written and hello installed with sudo apt-get; on this machine they belong to $guest_ids and $((guest_ids + 1500))"

# A port of this machine's loopback, which the guest must not reach, at any address.
for port in $(shuf -i 20000-60000 -n 20); do
  socat -u TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork CREATE:"$work/reached" &
  listener=$!
  wait_for 10 "the test's listener did not listen" eval 'listens_on "$listener" "$port" || ! kill -0 "$listener" 2>/dev/null'
  ! kill -0 "$listener" 2>/dev/null || break
  listener=""
done
[ -n "$listener" ] || failed "no free port for the test's listener on 127.0.0.1"
reached=$(in_session "for address in 10.0.2.2 127.0.0.1; do
  python3 -c 'import socket, sys; socket.create_connection((sys.argv[1], $port), timeout=5)' \$address 2>/dev/null && echo \$address
  done")
[ -z "$reached" ] && [ ! -s "$work/reached" ] || failed "the guest reached this machine's 127.0.0.1:$port, at $reached"
echo "guest_lasting: the guest reaches no port of this machine's loopback"

# A second boot of the running guest.
second=$(tools/sandbox/boot.sh 2>&1) && failed "a second boot of the running guest started"
[[ $second == *"the guest amd64 is running already, booted by process $boot of $top"* ]] ||
  failed "a second boot of the running guest did not say which run holds it: ${second##*$'\n'}"
echo "guest_lasting: a second boot is refused: ${second##*$'\n'}"

stop_cleanly
log=$work/later.log
boot_timed later
[ "$(in_session 'cat ~/Documents/note.txt; LANG=C hello')" = $'kept across boots\nHello, world!' ] ||
  failed "after a clean stop and a new boot, the note or hello is gone"
echo "guest_lasting: after a clean stop, the note and hello are there"
echo "guest_lasting: the guest's size, after apt-get update, hello and weston again: $(du -sh "$guest_dir" | cut -f1)"

# What the guest syncs survives a SIGKILL of the run.
in_session 'echo "synced before the kill" >>~/Documents/note.txt && sync'
kill -KILL "$boot"
wait "$boot" 2>/dev/null || true
gone() { ! ps -e -o pidns= | grep -qx " *$pid_ns" && flock -n "$guest_dir/lock" true; }
wait_for 20 "the killed run's sandbox did not end" gone
log=$work/after-kill.log
boot_timed "after a SIGKILL,"
[ "$(in_session 'tail -1 ~/Documents/note.txt')" = "synced before the kill" ] ||
  failed "what the guest synced before the SIGKILL is gone"
echo "guest_lasting: after sync and a SIGKILL of the run, the next boot finds what was synced"
stop_cleanly

# --reset asks; with nobody to ask, it changes nothing.
listing() { find "$guest_dir" -path "$guest_dir/lock" -prune -o -printf '%P %s %T@\n' | sort; }
before=$(listing)
said=$(setsid -w tools/run.sh --reset 2>&1 </dev/null) && failed "--reset without a terminal or --yes went on"
[[ $said == *"add --yes"* ]] && [ "$(listing)" = "$before" ] || failed "--reset with nobody to ask changed the guest or said: $said"
said=$(tools/run.sh --reset --yes 2>&1) || failed "--reset --yes failed: $said"
grep -q "packages installed in it" <<<"$said" || failed "--reset did not say what goes: $said"
log=$work/reset.log
boot_timed "after --reset,"
[ "$(in_session 'cat ~/Documents/note.txt | head -1; command -v hello || echo no hello')" = $'kept across boots\nno hello' ] ||
  failed "after --reset --yes, hello is still there or the note is gone"
echo "guest_lasting: --reset asks first; with --yes, hello is gone and the note kept"
stop_cleanly

# Refusals that change nothing: a damaged folder, a full disk.
rm -rf "$guest_dir/work"
before=$(listing)
said=$(tools/sandbox/boot.sh 2>&1) && failed "a boot of a damaged guest started"
[[ ${said##*$'\n'} == *"is damaged: it has no work"* ]] && [ "$(listing)" = "$before" ] ||
  failed "a boot of a guest without its work folder changed it or said: ${said##*$'\n'}"
rm -rf "$guest_dir/system/mnt"
ln -s /etc "$guest_dir/system/mnt"
mkdir "$guest_dir/work"
before=$(listing)
said=$(tools/sandbox/boot.sh 2>&1) && failed "a boot of a guest whose /mnt leads to this machine's /etc started"
[[ $said == *"the guest's /mnt is, or lies under, a link"* ]] && [ "$(listing)" = "$before" ] ||
  failed "a boot of a guest whose /mnt is a link changed it or said: ${said##*$'\n'}"
mkdir "$work/small"
said=$(unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=64m tmpfs "$1" &&
  KESTRY_GUESTS=$1/guests tools/sandbox/boot.sh 2>&1; ls -A "$1"' - "$work/small") || true
[[ $said == *"is full for the guest"* ]] && [[ $said != *guests* ]] ||
  failed "a boot on a full disk did not say so, or made its guest: $said"
echo "guest_lasting: a damaged folder and a full disk are refused, saying so, and nothing is changed"
echo "guest_lasting: passed"
