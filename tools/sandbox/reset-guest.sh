#!/usr/bin/env bash
# Makes a guest's system anew from the newest image of its architecture: what the guest installed
# and set up outside /home goes (the packages installed since, the settings in /etc, everything
# it changed under /usr, /var, /opt and /root), and its home stays as it is. It says so and asks
# first, unless --yes. A guest that runs is not reset: the run that holds it is named. A guest
# whose folder is damaged (a part missing) is mended by it too.
# Usage: tools/sandbox/reset-guest.sh [--guest NAME] [--arch amd64|arm64] [--yes]
#   (default: the guest of this machine's architecture, as tools/sandbox/boot.sh boots it)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

arch=$(dpkg --print-architecture)
name=""
yes=no
while [ $# -gt 0 ]; do
  case $1 in
    --guest | --arch)
      [ $# -ge 2 ] || fail "usage: $0 [--guest NAME] [--arch amd64|arm64] [--yes]"
      if [ "$1" = --guest ]; then name=$2; else arch=$2; fi
      shift 2
      ;;
    --yes)
      yes=yes
      shift
      ;;
    *) fail "usage: $0 [--guest NAME] [--arch amd64|arm64] [--yes]" ;;
  esac
done
[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): the guests are kept by the machine's root"
name=${name:-$arch}
guest_dir=$(guest_dir_of "$name")
[ -d "$guest_dir" ] || fail "there is no guest $name in $guests_folder/: the next boot makes it"
[ ! -s "$guest_dir/arch" ] || arch=$(cat "$guest_dir/arch")
preset_of "$arch" >/dev/null

use_image "$arch"
hold_guest "$name" "$arch"
echo "sandbox: --reset makes the system of the guest $name anew from the current $arch image, ${image_root##*/}:" >&2
echo "sandbox: the packages installed in it and its system's settings go (all it changed outside /home); /home is kept" >&2
if [ "$yes" = no ]; then
  { exec 3</dev/tty; } 2>/dev/null || fail "--reset asks first, on a terminal: run it on one, or add --yes"
  printf 'Make the guest %s anew? [y/N] ' "$name" >/dev/tty
  IFS= read -r answer <&3 || answer=""
  case $answer in
    y | Y | yes) ;;
    *) fail "the guest $name was left as it was" ;;
  esac
fi
reset_guest "$arch"
echo "sandbox: the guest $name has a new system over ${image_root##*/}; its home is as it was" >&2
