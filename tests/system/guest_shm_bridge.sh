#!/usr/bin/env bash
# The guest's System V shared memory is the host app's, as on the tablet: boots kestrymgr in its
# sandbox beside the host app's stand-in (tools/host-app/, libdorvane_jni.so in a JVM) on the guest
# image (amd64 by default, arm64 under qemu-user, where the AArch64 shim speaks to this machine's
# build of the library), and checks that
#   - the host app listens on the guest's "/dev/socket/ashmem2", open to every guest account, and
#     its library's records show in the sandbox's output, marked as the host's;
#   - the kernel's own System V calls are off in the guest: shmget made without the shim, as a
#     raw system call, fails with ENOSYS;
#   - Xwayland offers MIT-SHM (xdpyinfo), x11perf -shmput500 runs through it, the host app's log
#     shows the segments made and removed, and the guest's /proc/sysvipc/shm stays empty;
#   - a GTK 3 program under Xwayland, which removes the segment of an image before the X server
#     attaches it, shows its window and draws, and its removal reaches the host app at its exit;
#   - a segment that guest root makes with mode 0600 can be neither attached (EACCES) nor removed
#     (EPERM) by the session user, and one made with 0666 can be attached;
#   - stopping the sandbox ends the host app, which removes its socket.
# The desktop's other programs (the screenshot, Firefox, the input method, the sound) run through
# the same bridge in the other system tests, which boot the sandbox the same way.
# Needs root, the host build (with its JVM parts) and, for arm64, the aarch64 build.
# Usage: tests/system/guest_shm_bridge.sh [amd64|arm64]
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

arch=${1:-amd64}
prepare_guest_test guest_shm_bridge "$arch"
need_programs java:openjdk-17-jdk-headless

trap stop_sandbox EXIT
boot_sandbox 120 --arch "$arch"
wait_for_shell_service
as_guest_user() { in_guest velmira env DISPLAY=:0 "$@"; }

socket=$sandbox_state/dev/socket/ashmem2
[ "$(stat -c %A "$socket")" = srwxrwxrwx ] || [ "$(stat -c %A "$socket")" = srw-rw-rw- ] ||
  failed "the host app's socket is $(stat -c %A "$socket"), not open to every guest account"
grep -q '^host: .* Ashmem2Server: server_loop: listening on ashmem2$' "$log" ||
  failed "the sandbox's output shows no record of the host app's server listening"
echo "guest_shm_bridge: the host app listens on the guest's /dev/socket/ashmem2, its records marked as the host's"

# The raw call, past the shim: System V's shmget by its number on the guest's architecture, made
# by a guest program (the shell-command service's), which runs under the sandbox's filters.
case $arch in
  amd64) shmget_call=29 ;;
  arm64) shmget_call=194 ;;
esac
raw=$(tools/sandbox/send.sh "python3 -c 'import ctypes
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
print(libc.syscall(ctypes.c_long($shmget_call), 0, 4096, 0o1600), ctypes.get_errno())'")
[ "$raw" = "-1 38" ] || failed "the kernel's shmget in the guest answered '$raw', not -1 with ENOSYS (38)"
echo "guest_shm_bridge: the kernel's own System V memory is off in the guest (ENOSYS)"

wait_for 60 "Xwayland does not answer on :0" eval 'as_guest_user xdpyinfo >/dev/null 2>&1'
as_guest_user xdpyinfo -queryExtensions | grep -q 'MIT-SHM' || failed "Xwayland offers no MIT-SHM"
shmput=$(as_guest_user x11perf -shmput500 -repeat 1 -time 1 2>&1) || failed "x11perf -shmput500 failed: $shmput"
rate=$(sed -n 's/.*( *\([0-9.]*\)\/sec): ShmPutImage.*/\1/p' <<<"$shmput" | tail -n 1)
[ -n "$rate" ] || failed "x11perf -shmput500 put no image through MIT-SHM: $shmput"
wait_for 10 "the host app's log shows no segment made" grep -q 'Ashmem2Server: handle_shmget: created shmid=' "$log"
wait_for 10 "the host app's log shows no segment removed" grep -q 'Ashmem2Server: handle_shmctl_rmid: shmid=[0-9]* key=[0-9-]* removed' "$log"
kernel_segments=$(in_guest root cat /proc/sysvipc/shm | tail -n +2)
[ -z "$kernel_segments" ] || failed "the guest's kernel holds System V segments: $kernel_segments"
echo "guest_shm_bridge: Xwayland's MIT-SHM goes through the host app (x11perf -shmput500: $rate images/s), none through the kernel"

# A GTK 3 program under Xwayland: cairo removes the segment of an image as soon as it has attached
# it, and only then asks the X server to attach it by id. The segment must outlive the removal
# while the program has it attached, or the X server refuses it (BadAccess) and the program dies.
# The program's removal reaches the host app once it has ended through its exit.
removed() { grep -c 'Ashmem2Server: handle_shmctl_rmid: shmid=[0-9]* key=[0-9-]* removed' "$log" || true; }
removed_before=$(removed)
in_guest velmira sh -c 'cat >/tmp/gtk_image_window.py' <tests/support/gtk_image_window.py
tools/sandbox/send.sh '(GDK_BACKEND=x11 python3 /tmp/gtk_image_window.py; echo "ended $?") >/tmp/gtk-image.log 2>&1 &'
gtk_said() { in_guest velmira cat /tmp/gtk-image.log 2>/dev/null; }
# Python and GTK start slowly under qemu-user, where the arm64 guest runs.
wait_for 180 "the GTK 3 program drew nothing (its log: build/sandbox/tmp/gtk-image.log)" eval 'gtk_said | grep -qx -e drawn -e "ended.*"'
gtk_said | grep -qx drawn ||
  failed "the GTK 3 program ended before it drew: $(gtk_said | grep -e 'The error was' -e '^ended' | tr '\n' ' ')"
as_guest_user xwininfo -root -tree | grep -q '"gtk-image-window"' || failed "the GTK 3 program shows no window"
gtk_pid=$(gtk_said | sed -n 's/^pid //p')
in_guest velmira kill -USR1 "$gtk_pid"
wait_for 30 "the GTK 3 program did not end on SIGUSR1" eval 'gtk_said | grep -q "^ended"'
gtk_said | grep -qx 'ended 0' ||
  failed "the GTK 3 program ended with a fault: $(gtk_said | grep -e 'The error was' -e '^ended' | tr '\n' ' ')"
wait_for 10 "the host app's log shows no removal once the GTK 3 program ended" eval '[ "$(removed)" -gt "$removed_before" ]'
echo "guest_shm_bridge: a GTK 3 program under Xwayland showed its window and drew through MIT-SHM, its segment removed when it ended"

# Access rights: guest root makes a segment of each mode; the session user tries it.
make_segment() {
  in_guest root python3 -c '
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
print(libc.shmget(0, 4096, 0o1000 | int(sys.argv[1], 8)))' "$1"
}
# try_segment SHMID: what the session user's attach and removal of SHMID answer, as errno names.
try_segment() {
  in_guest velmira python3 -c '
import ctypes, errno, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
shmid = int(sys.argv[1])
attached = libc.shmat(shmid, None, 0)
said = ["attached" if attached not in (None, ctypes.c_void_p(-1).value) else errno.errorcode[ctypes.get_errno()]]
said.append("removed" if libc.shmctl(shmid, 0, None) == 0 else errno.errorcode[ctypes.get_errno()])
print(*said)' "$1"
}
private=$(make_segment 600)
open=$(make_segment 666)
[ "$private" -gt 0 ] && [ "$open" -gt 0 ] || failed "guest root could not make segments ($private, $open)"
said=$(try_segment "$private")
[ "$said" = "EACCES EPERM" ] || failed "the session user's attach and removal of root's 0600 segment answered '$said', not EACCES EPERM"
said=$(try_segment "$open")
[ "$said" = "attached EPERM" ] || failed "the session user's attach and removal of root's 0666 segment answered '$said', not attached EPERM"
echo "guest_shm_bridge: root's 0600 segment is closed to the session user (EACCES, EPERM), its 0666 one open to attach"

# The host app outlives the guest, then goes with its socket.
host_app=$(pgrep -f -- "-cp $top/build/host/host-bridge/dorvane-jni.jar:.* HostApp ashmem2") ||
  failed "no host app runs beside the sandbox"
kill -TERM "$boot"
wait_for 30 "the sandbox did not stop" eval '! kill -0 "$boot" 2>/dev/null'
! kill -0 "$host_app" 2>/dev/null || failed "the host app outlived the sandbox"
[ ! -e "$socket" ] || failed "the host app left its socket behind"
grep -q 'Ashmem2Server: stopAshmem2ServerNative: stopped' "$log" || failed "the host app did not stop its server"
echo "guest_shm_bridge: stopped; the host app stopped its server and removed its socket"
