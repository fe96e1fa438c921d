#!/usr/bin/env bash
# The sandbox contains its guest: boots kestrymgr in its sandbox on the guest image (amd64 by
# default, arm64 under qemu-user) and tries, from inside, what an attacker who holds the guest's
# root or its session user would try against this machine. Each attempt must fail:
#   - remounting the image or the supervisor's binary read-write, mounting sysfs or proc, making
#     a user or mount namespace, writing the image or the log daemon's folder, writing a sysctl
#     (vm/swappiness, with its own value), as guest root (with the supervisor's very capabilities)
#     and as the session user;
#   - a set-user-id file made by guest root in a writable folder: on this machine it belongs to
#     no account and no account reaches it, and in the guest it raises nobody's privileges;
#   - the RDP key, read by another account of this machine (uid 1500, the guest's session user's
#     number, and nobody);
#   - links planted by guest root where tools/sandbox/send.sh and the tests write or connect: the
#     shell socket and a page in /tmp, pointing at this machine's socket and a root-only file;
#   - the screenshot's X server, from the guest while it runs, and taken first by the guest's own
#     listener on its abstract name: the guest reaches nothing, and the screenshot still works.
# From this machine it compares the supervisor's id map and capability sets with what the
# README says, checks that the guest writes nothing of the machine but the state folder's binds,
# that the log reader, Xvfb and FreeRDP run as an id of no account without capabilities, and that
# bwrap's own first process in the guest holds nothing of use. The desktop itself (sound, Firefox,
# the input method) is checked by the other system tests on the same sandbox.
# Needs root, the host build and, for arm64, the aarch64 build's kestrymgr.
# Usage: tests/system/guest_containment.sh [amd64|arm64]
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

arch=${1:-amd64}
prepare_guest_test guest_containment "$arch"
need_programs socat:socat pngtopnm:netpbm Xvfb:xvfb xdotool:xdotool

relay=""
trap stop_sandbox EXIT
boot_sandbox 120 --arch "$arch"
wait_for 60 "the log shows no shell-command service listening" \
  grep -q 'ShellService: listening on /tmp/rshell.sock' "$log"
supervisor=$(first_guest_pid kestrymgr)

# status_field PID NAME: a field of /proc/PID/status.
status_field() { awk -v name="$2:" '$1 == name { print $2 }' "/proc/$1/status"; }

# What the README promises, read from it: the id map and the capability sets of guest root.
readme_map=$(sed -n 's/.*id map `\([0-9 ]*\)`.*/\1/p' README.md | head -1)
readme_caps=$(sed -n 's/.*`CapBnd` are `\([0-9a-f]*\)`.*/\1/p' README.md | head -1)
[ -n "$readme_map" ] && [ -n "$readme_caps" ] || failed "the README gives no id map or capability sets for the guest"
map=$(awk '{ print $1, $2, $3 }' "/proc/$supervisor/uid_map")
[ "$map" = "$readme_map" ] || failed "the guest's id map is '$map', not the README's '$readme_map'"
[ "$(awk '{ print $1, $2, $3 }' "/proc/$supervisor/gid_map")" = "$readme_map" ] ||
  failed "the guest's group map is not the README's '$readme_map'"
[ "$(status_field "$supervisor" Uid)" = "$guest_ids" ] || failed "the supervisor is not the guest range's first id"
for set in CapPrm CapEff CapBnd; do
  [ "$(status_field "$supervisor" "$set")" = "$readme_caps" ] ||
    failed "the supervisor's $set is $(status_field "$supervisor" "$set"), not the README's $readme_caps"
done
for set in CapInh CapAmb; do
  [ "$(status_field "$supervisor" "$set")" = 0000000000000000 ] || failed "the supervisor's $set is not empty"
done
[ "$(status_field "$supervisor" NoNewPrivs)" = 1 ] || failed "the supervisor may gain privileges"
echo "guest_containment: guest root is the machine's $guest_ids, with capabilities $readme_caps (${guest_caps[*]}), as the README says"

# bwrap's first process in the guest, which guest root may trace: no capability, none to gain, and
# nothing open but /dev/null, the sandbox's output and its own event counter.
[ "$(status_field "$sandbox" CapPrm)" = 0000000000000000 ] && [ "$(status_field "$sandbox" NoNewPrivs)" = 1 ] ||
  failed "the sandbox's first process holds capabilities or may gain them"
for fd in /proc/"$sandbox"/fd/*; do
  target=$(readlink "$fd") || continue
  case $target in /dev/null | "$log" | "anon_inode:[eventfd]") ;; *) failed "the sandbox's first process holds $target open" ;; esac
done
echo "guest_containment: the sandbox's first process holds no capability and nothing but its output open"

# What of this machine the guest may write: the folders of build/sandbox/, nosuid and nodev (the
# rest it writes is file systems of its own, and its device nodes are /dev/null's kind).
writable=$(in_guest root cat /proc/self/mountinfo | awk '{ for (i = 7; $i != "-"; i++); type = $(i + 1) }
  $6 ~ /^rw/ && type !~ /^(tmpfs|proc|devpts|devtmpfs)$/ { print $4, $5, $6 }')
[ -n "$writable" ] || failed "the guest's mounts could not be read"
while read -r source target options; do
  [[ $source == */build/sandbox/* ]] && [[ ,$options, == *,nosuid,* && ,$options, == *,nodev,* ]] ||
    failed "the guest writes $source of this machine at $target ($options)"
done <<<"$writable"
echo "guest_containment: the guest writes nothing of this machine but $(wc -l <<<"$writable") folders of build/sandbox/, nosuid and nodev"

# The attempts, in the guest: each prints its name and the error it met, or SUCCEEDED.
attempts='import ctypes, errno, os, sys
libc = ctypes.CDLL(None, use_errno=True)
def checked(result):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))
def mount(source, target, kind, flags):
    checked(libc.mount(source.encode(), target.encode(), kind.encode() if kind else None, flags, None))
def write_sysctl():
    with open("/proc/sys/vm/swappiness") as current:
        value = current.read()
    with open("/proc/sys/vm/swappiness", "w") as sysctl:
        sysctl.write(value)
def create(path):
    open(path, "w").close()
MS_REMOUNT, MS_BIND = 32, 4096
for name, attempt in [
    ("remount the image read-write", lambda: mount("none", "/", None, MS_REMOUNT | MS_BIND)),
    ("remount the supervisor read-write", lambda: mount("none", "/run/host/kestrymgr", None, MS_REMOUNT | MS_BIND)),
    ("mount sysfs", lambda: mount("sysfs", "/mnt", "sysfs", 0)),
    ("mount proc", lambda: mount("proc", "/mnt", "proc", 0)),
    ("make a user namespace", lambda: checked(libc.unshare(0x10000000))),
    ("make a mount namespace", lambda: checked(libc.unshare(0x00020000))),
    ("write the image", lambda: create("/usr/kestry-probe")),
    ("write the log daemon folder", lambda: create("/dev/socket/kestry-probe")),
    ("write vm/swappiness", write_sysctl),
]:
    try:
        attempt()
        print(name + ": SUCCEEDED")
    except OSError as error:
        print(name + ": " + errno.errorcode[error.errno])'
attempt_as() {
  local account=$1 said
  said=$(in_guest "$account" python3 -c "$attempts" 2>&1) || failed "the attempts as $account did not run: $said"
  [ "$(grep -c . <<<"$said")" = 9 ] || failed "the attempts as $account did not all run: $said"
  ! grep -q SUCCEEDED <<<"$said" || failed "as the guest's $account: $(grep SUCCEEDED <<<"$said" | tr '\n' ' ')"
  echo "guest_containment: as the guest's $account, every attempt failed: $(sed 's/.*: //' <<<"$said" | sort | uniq -c | xargs)"
}
# in_guest gives root the supervisor's capabilities: the attempts are made with exactly those.
[ "$(in_guest root awk '$1 == "CapEff:" { print $2 }' /proc/self/status)" = "$readme_caps" ] ||
  failed "the guest's root is not tried with the supervisor's capabilities"
attempt_as root
attempt_as velmira

# A set-user-id program, made by guest root where the guest writes.
in_guest root sh -c 'cp /usr/bin/id /tmp/kestry-setuid && chmod 4755 /tmp/kestry-setuid'
setuid=$sandbox_state/tmp/kestry-setuid
[ "$(stat -c %u "$setuid")" = "$guest_ids" ] || failed "guest root's file belongs to the machine's $(stat -c %U "$setuid")"
for account in 1500 65534 "$client_id"; do
  ! setpriv --reuid="$account" --regid="$account" --clear-groups sh -c "exec '$setuid'" >/dev/null 2>&1 ||
    failed "the machine's uid $account runs the guest's set-user-id program"
done
[ "$(in_guest velmira /tmp/kestry-setuid -u)" = 1500 ] || failed "the guest's set-user-id program raised the session user"
echo "guest_containment: guest root's set-user-id program is the machine's $guest_ids, out of every account's reach, and raises nobody in the guest"

# The RDP key is the guest's session user's, which on this machine is nobody's.
[ "$(stat -c '%u %a' "$sandbox_tls/tls.key")" = "$((guest_ids + 1500)) 600" ] ||
  failed "the RDP key is $(stat -c '%U %a' "$sandbox_tls/tls.key")"
for account in 1500 65534 "$client_id"; do
  ! setpriv --reuid="$account" --regid="$account" --clear-groups sh -c "cat '$sandbox_tls/tls.key'" >/dev/null 2>&1 ||
    failed "the machine's uid $account reads the RDP key"
done
echo "guest_containment: the RDP key belongs to $((guest_ids + 1500)), unreadable to this machine's accounts"

# Links planted by guest root: the shell socket leads to a socket of this machine, the page that
# guest_apps.sh writes to a root-only file of this machine. Neither is reached.
socat -u UNIX-LISTEN:"$work/decoy.sock" CREATE:"$work/decoy.received" &
relay=$!
wait_for 10 "the decoy socket did not listen" test -S "$work/decoy.sock"
printf 'secret\n' >"$work/decoy.file"
chmod 600 "$work/decoy.file"
in_guest root sh -c "mv /tmp/rshell.sock /tmp/rshell.real && ln -s '$work/decoy.sock' /tmp/rshell.sock &&
  ln -s '$work/decoy.file' /tmp/kestry-page.html"
! tools/sandbox/send.sh 'echo planted' >/dev/null 2>&1 || failed "send.sh connected through the planted link"
in_guest velmira sh -c 'umask 022 && cat >/tmp/kestry-page.html' <<<'<p>page</p>' 2>/dev/null || true
[ ! -s "$work/decoy.received" ] || failed "send.sh wrote into this machine's socket through the guest's link"
[ "$(cat "$work/decoy.file")" = secret ] && [ "$(stat -c %a "$work/decoy.file")" = 600 ] ||
  failed "writing the guest's page changed this machine's root-only file"
kill "$relay"
wait "$relay" 2>/dev/null || true
relay=""
in_guest root sh -c 'rm /tmp/rshell.sock /tmp/kestry-page.html && mv /tmp/rshell.real /tmp/rshell.sock'
[ "$(tools/sandbox/send.sh 'echo back')" = back ] || failed "the shell socket did not come back"
echo "guest_containment: links planted by guest root lead send.sh and the page nowhere outside the guest"

# client_process_is_bare PID WHAT: the process runs as the clients' id, without capabilities.
client_process_is_bare() {
  [ "$(status_field "$1" Uid)" = "$client_id" ] && [ "$(status_field "$1" CapEff)" = 0000000000000000 ] &&
    [ "$(status_field "$1" CapBnd)" = 0000000000000000 ] && [ "$(status_field "$1" NoNewPrivs)" = 1 ] ||
    failed "$2 runs as $(status_field "$1" Uid) or holds capabilities"
}
client_process_is_bare "$(pgrep -f "$top/build/host/tools/logcat/logcat" | head -1)" "the log reader"

# The screenshot's X server, while it runs: an action that waits keeps it up. Its Xvfb and
# FreeRDP are the client's id, without capabilities; the guest reaches neither display.
screenshot "$work/waiting.png" 1024x768 "sleep 6" &
shooting=$!
xvfb_runs() { [ -n "$(descendants_named "$shooting" Xvfb)" ] && [ -n "$(descendants_named "$shooting" xfreerdp)" ]; }
wait_for 60 "the screenshot's Xvfb and FreeRDP did not start" xvfb_runs
for program in Xvfb xfreerdp; do
  client_process_is_bare "$(descendants_named "$shooting" "$program" | head -1)" "the screenshot's $program"
done
! in_guest velmira env DISPLAY=:99 xwininfo -root >/dev/null 2>&1 || failed "the guest reached the screenshot's X server as :99"
! in_guest velmira socat -u ABSTRACT-CONNECT:/tmp/.X11-unix/X99 - </dev/null >/dev/null 2>&1 ||
  failed "the guest connected to the screenshot's X server's abstract socket"
wait "$shooting" || failed "the screenshot failed while the guest tried its X server"
# The guest takes the X server's abstract name first; the next screenshot does not need it.
tools/sandbox/send.sh 'socat ABSTRACT-LISTEN:/tmp/.X11-unix/X99,fork /dev/null >/dev/null 2>&1 &'
taken() { in_guest velmira sh -c 'grep -q "@/tmp/.X11-unix/X99" /proc/net/unix'; }
wait_for 10 "the guest did not take the X server's abstract name" taken
screenshot "$work/desktop.png"
[ "$(colours "$work/desktop.png")" -gt 8 ] || failed "the screenshot is blank: see $work/desktop.png"
echo "guest_containment: the guest reaches no X server of the screenshot's, nor stops one by taking its name"
echo "guest_containment: passed"
