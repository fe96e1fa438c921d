#!/usr/bin/env bash
# The guest desktop on this machine: installs what is missing, builds, boots the desktop in a
# sandbox (tools/sandbox/) on the guest's own image and shows the supervisor's log live. Ctrl-C
# stops everything.
#
#   tools/run.sh                        boot; an RDP client connects to 127.0.0.1:3389, and the
#                                       desktop's sound streams from 127.0.0.1:4714
#   tools/run.sh --rdp-port N           the same on other local ports
#         [--audio-port N]
#   tools/run.sh --screenshot FILE.png  a PNG of the desktop: of the running sandbox, or of one
#                                       booted for it (its output in build/sandbox-screenshot.log)
#                                       and stopped afterwards
#   tools/run.sh --send 'COMMAND'       runs COMMAND in the running sandbox as the session user
#   tools/run.sh --send --root 'COMMAND'  the same as the guest's root
#   tools/run.sh --reset [--yes]        makes the guest's system anew from the current image,
#                                       keeping its home (asks first, unless --yes)
#   tools/run.sh --view [--rdp-port N]  boot, and watch, hear and use the desktop in an X window
#         [--audio-port N]              through librenderer.so (tools/viewer/); closing the window
#                                       or Ctrl-C stops all
#   tools/run.sh --arch arm64 [...]     any of the above with the AArch64 build of the supervisor on
#                                       an arm64 image, under qemu-user (default: this machine's
#                                       architecture)
#   tools/run.sh --kernel-shm [...]     any of the above with the kernel's System V shared memory
#                                       in the guest, and no host app (default: the host app's,
#                                       as on the tablet)
#   tools/run.sh --guest NAME [...]     any of the above with the guest NAME, kept in
#                                       /var/lib/kestry/guests/NAME/ (default: the one of the
#                                       architecture, amd64 or arm64); made at its first boot
#   tools/run.sh --no-network [...]     boots the guest without a network (default: user-mode
#                                       networking, slirp4netns)
#   tools/run.sh --print-dir DIR [...]  what the guest prints lands in DIR (default: build/printed/)
#   tools/run.sh --speech-file F.wav    the screen reader's speech is written into F.wav (without
#         [...]                         it, each utterance is shown in the terminal, unheard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. tools/sandbox/common.sh

usage() {
  fail "usage: $0 [--arch amd64|arm64] [--guest NAME] [--no-network] [--rdp-port N] [--audio-port N] [--kernel-shm] [--print-dir DIR] [--speech-file FILE.wav] [--view | --screenshot FILE.png | --send [--root] 'COMMAND' | --reset [--yes]]"
}
arch=$(dpkg --print-architecture)
action=""
value=""
rdp_port=3389
audio_port=4714
shm=()
boot_options=()
guest=()
send_as=()
yes=()
while [ $# -gt 0 ]; do
  case $1 in
    --kernel-shm)
      shm=(--kernel-shm)
      shift
      ;;
    --no-network)
      boot_options+=(--no-network)
      shift
      ;;
    --print-dir | --speech-file)
      [ $# -ge 2 ] || usage
      boot_options+=("$1" "$2")
      shift 2
      ;;
    --guest)
      [ $# -ge 2 ] || usage
      guest=(--guest "$2")
      shift 2
      ;;
    --root)
      send_as=(--root)
      shift
      ;;
    --yes)
      yes=(--yes)
      shift
      ;;
    --reset)
      [ -z "$action" ] || usage
      action=$1
      shift
      ;;
    --arch)
      [ $# -ge 2 ] || usage
      arch=$2
      shift 2
      ;;
    --rdp-port)
      [ $# -ge 2 ] || usage
      rdp_port=$2
      shift 2
      ;;
    --audio-port)
      [ $# -ge 2 ] || usage
      audio_port=$2
      shift 2
      ;;
    --screenshot | --send)
      [ $# -ge 2 ] && [ -z "$action" ] || usage
      action=$1
      [ "$1" != --send ] || [ "$2" != --root ] || { send_as=(--root); shift; }
      [ $# -ge 2 ] || usage
      value=$2
      shift 2
      ;;
    --view)
      [ -z "$action" ] || usage
      action=$1
      shift
      ;;
    *) usage ;;
  esac
done
preset=$(preset_of "$arch")
case $action in
  --view) [ -n "${DISPLAY:-}" ] || fail "--view shows an X window: run it on an X desktop (DISPLAY is not set)" ;;
  --send) exec tools/sandbox/send.sh "${send_as[@]}" "$value" ;;
  --reset) exec tools/sandbox/reset-guest.sh --arch "$arch" "${guest[@]}" "${yes[@]}" ;;
esac
if [ "$action" = --screenshot ] && [ -n "$(sandbox_pid)" ]; then
  exec tools/sandbox/screenshot.sh "$value"
fi

[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it installs packages and boots a sandbox"
# Said before the set-up and the build, which would only delay it.
[ "$action" = --screenshot ] || ! sandbox_started ||
  fail "a sandbox of this checkout is running already: stop it first (Ctrl-C in its terminal)"
# A screenshot prints where the picture is and nothing else: the build only what fails.
quiet=()
[ "$action" != --screenshot ] || quiet=(-- --quiet)
tools/setup-debian.sh
cmake --preset host >/dev/null
# The supervisor and the guest's shim for the guest's architecture; the log reader, the seccomp
# filters, and the host app with its library, for this machine.
guest_targets=(kestrymgr)
host_targets=(logcat sandbox-filter sandbox-enter)
[ ${#shm[@]} -gt 0 ] || { guest_targets+=(kestry_shm_shim); host_targets+=(dorvane_jni host_app); }
if [ "$preset" = host ]; then
  cmake --build build/host --target "${guest_targets[@]}" "${host_targets[@]}" "${quiet[@]}"
else
  cmake --build build/host --target "${host_targets[@]}" "${quiet[@]}"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" --target "${guest_targets[@]}" "${quiet[@]}"
fi
tools/sandbox/image.sh "$arch" >/dev/null

case $action in
  "") exec tools/sandbox/boot.sh --arch "$arch" --rdp-port "$rdp_port" --audio-port "$audio_port" "${shm[@]}" "${guest[@]}" "${boot_options[@]}" ;;
  --view) exec tools/viewer/view-sandbox.sh --arch "$arch" --rdp-port "$rdp_port" --audio-port "$audio_port" "${shm[@]}" "${guest[@]}" "${boot_options[@]}" ;;
esac

# A sandbox of its own for one picture: boot, wait until Weston answers RDP, take it, stop. Its
# output stays in a file, for when something goes wrong: the picture's line is all that shows.
sandbox_log=$top/build/sandbox-screenshot.log # read by boot_in_background
boot_in_background --arch "$arch" "${shm[@]}" "${guest[@]}" "${boot_options[@]}"
tools/sandbox/screenshot.sh "$value"
