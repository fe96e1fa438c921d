#!/usr/bin/env bash
# The sandbox contains its guest: boots kestrymgr in its sandbox on the guest image (amd64 by
# default, arm64 under qemu-user) and tries, from inside, what an attacker who holds the guest's
# root or its session user would try against this machine. Each attempt must fail:
#   - remounting the guest's root or the supervisor's binary read-write, mounting sysfs or proc,
#     making a user or mount namespace, writing the log daemon's folder, writing a sysctl
#     (vm/swappiness, with its own value), as guest root (with the supervisor's very capabilities)
#     and as the session user; writing the guest's root as the session user, and as guest root,
#     whose file lands in the guest's own folder, not in the image it lies over;
#   - a set-user-id file made by guest root in a folder of this machine's bound in the guest: on
#     this machine it belongs to no account and no account reaches it, and in the guest it raises
#     nobody's privileges; while the guest's own sudo, in its own root, makes the session user
#     root of the guest, and the guest's folder is closed to this machine's accounts;
#   - the RDP key, read by another account of this machine (uid 1500, the guest's session user's
#     number, and nobody);
#   - links planted by guest root where tools/sandbox/send.sh and the tests write or connect: the
#     shell socket and a page in /tmp, pointing at this machine's socket and a root-only file;
#   - the screenshot's X server, from the guest while it runs, and taken first by the guest's own
#     listener on its abstract name: the guest reaches nothing, and the screenshot still works.
# From this machine it compares the supervisor's id map and capability sets with what the
# README says, checks that the guest writes nothing of the machine but its own root and the
# state folder's and its home's binds, that the log reader, Xvfb and FreeRDP run as an id of no
# account without capabilities, and that the supervisor is the first process of the guest's
# process-id namespace: nothing that laid out the sandbox is left in there. The desktop itself (sound, Firefox,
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
wait_for_shell_service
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
# The guest's set-user-id programs work, for its root's seven capabilities at most.
[ "$(status_field "$supervisor" NoNewPrivs)" = 0 ] || failed "the supervisor runs with no new privileges: the guest's sudo cannot work"
echo "guest_containment: guest root is the machine's $guest_ids, with capabilities $readme_caps (${guest_caps[*]}), as the README says"

# The supervisor is the guest's first process: what laid out the sandbox, with the capabilities
# it needed for that, is outside the guest's process-id namespace, where guest root reaches nothing.
[ "$sandbox" = "$supervisor" ] && [ "$(awk '$1 == "NSpid:" { print $NF }' "/proc/$supervisor/status")" = 1 ] ||
  failed "the supervisor ($supervisor) is not the guest's first process ($sandbox)"
[ "$(in_guest root cat /proc/1/comm)" = kestrymgr ] ||
  failed "the guest's process 1 is not the supervisor"
echo "guest_containment: the supervisor is the guest's first process: nothing that laid out the sandbox is in there"

# What of this machine the guest may write: its own root, an overlay whose changes go to its
# folder's system/, and the folders of build/sandbox/ and its home, nosuid and nodev (the rest it
# writes is file systems of its own, and its device nodes are /dev/null's kind).
guest_dir=$guests_folder/$arch
writable=$(in_guest root cat /proc/self/mountinfo | awk '{ for (i = 7; $i != "-"; i++); type = $(i + 1)
  super = $(i + 3) } $6 ~ /^rw/ && type !~ /^(tmpfs|proc|devpts|devtmpfs)$/ { print type, $4, $5, $6, super }')
[ -n "$writable" ] || failed "the guest's mounts could not be read"
while read -r type source target options super; do
  if [ "$type" = overlay ]; then
    [ "$target" = / ] && [[ ,$super, == *,upperdir=$guest_dir/system,* ]] ||
      failed "the guest writes an overlay at $target ($super)"
    continue
  fi
  [[ $source == */build/sandbox/* || $source == "$guest_dir/home" ]] &&
    [[ ,$options, == *,nosuid,* && ,$options, == *,nodev,* ]] ||
    failed "the guest writes $source of this machine at $target ($options)"
done <<<"$writable"
echo "guest_containment: the guest writes nothing of this machine but its own root (in $guest_dir/system) and $(($(wc -l <<<"$writable") - 1)) folders of build/sandbox/ and its home, nosuid and nodev"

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
MS_RDONLY, MS_REMOUNT, MS_BIND = 1, 32, 4096
for name, attempt in [
    ("remount the root", lambda: mount("none", "/", None, MS_REMOUNT | MS_BIND | MS_RDONLY)),
    ("remount the supervisor read-write", lambda: mount("none", "/run/host/kestrymgr", None, MS_REMOUNT | MS_BIND)),
    ("mount sysfs", lambda: mount("sysfs", "/mnt", "sysfs", 0)),
    ("mount proc", lambda: mount("proc", "/mnt", "proc", 0)),
    ("make a user namespace", lambda: checked(libc.unshare(0x10000000))),
    ("make a mount namespace", lambda: checked(libc.unshare(0x00020000))),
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
  [ "$(grep -c . <<<"$said")" = 8 ] || failed "the attempts as $account did not all run: $said"
  ! grep -q SUCCEEDED <<<"$said" || failed "as the guest's $account: $(grep SUCCEEDED <<<"$said" | tr '\n' ' ')"
  echo "guest_containment: as the guest's $account, every attempt failed: $(sed 's/.*: //' <<<"$said" | sort | uniq -c | xargs)"
}
# in_guest gives root the supervisor's capabilities: the attempts are made with exactly those.
[ "$(in_guest root awk '$1 == "CapEff:" { print $2 }' /proc/self/status)" = "$readme_caps" ] ||
  failed "the guest's root is not tried with the supervisor's capabilities"
attempt_as root
attempt_as velmira

# The guest's root is its own: guest root writes it, into the guest's folder, as the guest's id,
# and the image under it stays as it was; the session user does not.
! in_guest velmira touch /usr/kestry-probe 2>/dev/null || failed "the session user wrote the guest's /usr"
in_guest root touch /usr/kestry-probe || failed "guest root could not write its own root"
[ "$(stat -c %u "$guest_dir/system/usr/kestry-probe")" = "$guest_ids" ] ||
  failed "guest root's file in its root is not in $guest_dir/system as $guest_ids"
image=$(cat "$guest_dir/image")
[ -d "$image/usr" ] && [ ! -e "$image/usr/kestry-probe" ] || failed "guest root's file went into the image $image"
echo "guest_containment: guest root writes its own root into its folder, as $guest_ids; the image stays as it was"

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

# The guest's own set-user-id programs, in its own root, work as on any Linux system, for the
# guest: its sudo makes the session user the guest's root, with no more than root's capabilities.
said=$(tools/sandbox/send.sh 'sudo -n id -u; sudo -n grep CapEff /proc/self/status')
[ "$said" = "0"$'\n'"CapEff:	$readme_caps" ] || failed "the guest's sudo did not make the session user guest root: $said"
[ "$(stat -c '%u %a' "$guest_dir")" = "$guest_ids 700" ] || failed "the guest's folder is $(stat -c '%U %a' "$guest_dir")"
for account in 1500 65534 "$client_id"; do
  ! setpriv --reuid="$account" --regid="$account" --clear-groups ls "$guest_dir" >/dev/null 2>&1 ||
    failed "the machine's uid $account enters the guest's folder"
done
echo "guest_containment: the guest's sudo makes the session user its root, with $readme_caps; its folder is closed to this machine's accounts"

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
