#!/usr/bin/env bash
# Builds the guest image for ARCH (Debian's name: amd64 or arm64) into ROOT, a folder that must
# not exist; with --key, prints the image's key instead: a hash of every input of the build.
# tools/sandbox/image.sh keeps the images in the machine's cache, under their keys.
#
# The image is a Debian root that mmdebstrap builds from this machine's own apt sources, with the
# desktop's packages. Two things shape it and are not part of its key. The contents of the image
# folder's files (tools/sandbox/image/): the sandbox binds each file over the root at every boot,
# so an edit shows at the next boot; the root only has a file at each of their paths to bind it
# on. And the versions of the packages, which the archive changes.
#
# mmdebstrap runs in a user namespace of its own (tools/sandbox/userns.sh), in which an image for
# another architecture runs its packages' scripts under qemu-user. The mounts it makes for them
# go with that namespace, so an interrupted build leaves none behind; nor the half-built root,
# which is built beside ROOT as ROOT.partial: ROOT is there only once it is complete.
#
# Usage: tools/sandbox/build-image.sh ARCH ROOT | --key ARCH
#   (as root; needs mmdebstrap and, for arm64, arch-test)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

[ $# = 2 ] || fail "usage: $0 ARCH ROOT | --key ARCH"
if [ "$1" = --key ]; then
  arch=$2
  root=""
else
  arch=$1
  root=$(realpath -m "$2")
  [ ! -e "$root" ] && [ ! -e "$root.partial" ] || fail "$root or $root.partial is there already"
fi
case $arch in
  amd64 | arm64) ;;
  *) fail "the guest image is built for amd64 or arm64, not $arch" ;;
esac
[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it builds a Debian root"
need_programs mmdebstrap:mmdebstrap
check_guest_ids
[ "$arch" = "$(dpkg --print-architecture)" ] || need_programs arch-test:arch-test

# What the guest runs: the desktop the supervisor starts, the libraries of the supervisor itself,
# what a person works with on this Chinese desktop, and the programs the system tests send to the
# guest (X and Wayland clients, a key presser for them, PulseAudio's client and a tone maker for
# it, the X window and property listers), and socat, through which the tools on this machine reach the guest's own
# sockets from inside it, where no link that the guest makes can lead them astray. For the person:
# the language the supervisor's environment names, fonts with Chinese glyphs and emoji (pinyin
# offers emoji among its candidates), the input method it names with its Chinese add-ons, its
# settings window and the modules through which GTK 3 and 4 and Qt 5 and 6 programs reach it
# (Debian's fcitx5 recommends them), a browser in Chinese, Python, and sudo, through which the
# session user administers the guest. Printing to the host app's
# printer: CUPS's clients (lp, lpstat) and its filters, which turn text, PostScript and images
# into the PDF that the host takes and apply page ranges and copies. The screen reader, Orca,
# with the accessibility bus and speech-dispatcher, whose output module speaks on the host, and
# libao, the audio method that speech-dispatcher insists on even for a module that plays nothing.
packages=(
  dbus-x11 weston xwayland cups-daemon pulseaudio logrotate
  cups-client cups-filters
  orca at-spi2-core speech-dispatcher libao4
  libcap2 libstdc++6
  locales fonts-noto-cjk fonts-noto-color-emoji
  fcitx5 fcitx5-chinese-addons fcitx5-config-qt
  fcitx5-frontend-gtk3 fcitx5-frontend-gtk4 fcitx5-frontend-qt5 fcitx5-frontend-qt6
  firefox-esr firefox-esr-l10n-zh-cn python3
  x11-apps x11-utils xdotool pulseaudio-utils sox socat sudo
)
# The locales made in the image: the session's own, and English beside it.
locales=(zh_CN.UTF-8 en_US.UTF-8)

# The machine's own apt sources, in either of apt's formats, as its apt reads them.
apt_sources() {
  local file
  if grep -qs '^[[:space:]]*deb' /etc/apt/sources.list; then echo /etc/apt/sources.list; fi
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ ! -f "$file" ] || echo "$file"
  done
}

# build_root ROOT: builds the image into ROOT, which must not exist. Every step that writes the
# root runs as root of a namespace with the guest's ids (tools/sandbox/userns.sh), so that each file
# belongs to the guest's id for it, set-id bits and file capabilities included, and to nobody here.
build_root() {
  local root=$1 sources
  mapfile -t sources < <(apt_sources)
  [ ${#sources[@]} -gt 0 ] || fail "this machine has no apt sources (/etc/apt/sources.list.d/) to build the image from"
  mkdir -m 755 "$root"
  chown "$guest_root_owner" "$root"
  # Documentation and manual pages are left out: nobody reads them in the guest. So are the
  # programs' translations, but for the session's language, Chinese as spoken in China. And Qt's
  # web engine, a browser's worth of files (150 MB) that Debian's pinyin package pulls in for one
  # plugin of its settings window, the manager that browses an online dictionary store: the
  # plugin goes with it, the input method and the rest of its settings stay.
  # A process-id namespace of its own lets mmdebstrap mount a /proc for the packages' scripts; no
  # package of the list needs /sys, which a user namespace could only borrow from the machine.
  # mmdebstrap is the namespace's second process, not its first: the first takes no signal that it
  # has no handler for, so a stop (SIGTERM, see with_caller in common.sh) would not reach it.
  # shellcheck disable=SC2016 # expanded by the inner bash
  "$top/tools/sandbox/userns.sh" "$arch" unshare --pid --fork --kill-child bash -c '"$@" & wait "$!"' - \
    mmdebstrap --mode=root --variant=apt --architectures="$arch" --skip=chroot/mount/sys \
    --include="$(IFS=,; echo "${packages[*]}")" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/info/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-include=/usr/share/locale/locale.alias' \
    --dpkgopt='path-include=/usr/share/locale/zh_CN/*' \
    --dpkgopt='path-exclude=/usr/lib/*/libQt5WebEngine*' --dpkgopt='path-exclude=/usr/lib/*/qt5/libexec/QtWebEngine*' \
    --dpkgopt='path-exclude=/usr/share/qt5/resources/qtwebengine*' \
    --dpkgopt='path-exclude=/usr/share/qt5/translations/qtwebengine*' \
    --dpkgopt='path-exclude=/usr/lib/*/fcitx5/qt5/libpinyindictmanager.so' \
    "$codename" "$root" "${sources[@]}"
  image_files | "$top/tools/sandbox/userns.sh" "$arch" \
    bash -c "set -euo pipefail; $(declare -f finish_root); finish_root \"\$@\"" - "$root" "${locales[@]}"
  copied_files | "$top/tools/sandbox/userns.sh" "$arch" \
    bash -c "set -euo pipefail; $(declare -f copy_files); copy_files \"\$@\"" - "$image_copied" "$root"
}

# The files that the image build copies into the root, each with its own mode and group
# (tools/sandbox/image-copied/), rather than the sandbox binding them at each boot: git keeps no
# mode but the executable bit, and these must be closed to others. CUPS runs a backend as root
# only when nobody else may run it, and wants its own configuration to be root's and lp's.
image_copied=$top/tools/sandbox/image-copied
# copied_files: "PATH MODE GROUP", one a line.
copied_files() {
  cat <<'EOF'
usr/lib/cups/backend/hostapp 0700 root
etc/cups/cupsd.conf 0640 lp
etc/cups/printers.conf 0600 lp
etc/cups/ppd/host.ppd 0640 lp
EOF
}

# copy_files SOURCE ROOT: in the namespace, copies each of copied_files (read from standard input)
# from SOURCE into ROOT, owned by root and by its group, as the image's own /etc/group numbers it.
copy_files() {
  local source=$1 root=$2 file mode group gid
  while read -r file mode group; do
    gid=$(awk -F: -v name="$group" '$1 == name { print $3 }' "$root/etc/group")
    [ -n "$gid" ] || { echo "the image has no group $group" >&2; exit 1; }
    install -D -m "$mode" -o 0 -g "$gid" "$source/$file" "$root/$file"
  done
}

# finish_root ROOT LOCALE...: in the namespace, the rest of the image: the locales, compiled by the
# image's own localedef (under qemu-user for arm64); a machine id of its own, which D-Bus wants;
# and a place to be bound on for each of the image folder's files, read from standard input: an
# empty one where the packages have none (the packages' own stay, such as the real Weston, which
# the sandbox binds beside the image's wrapper).
finish_root() {
  local root=$1 file
  shift
  printf '%s UTF-8\n' "$@" >"$root/etc/locale.gen"
  chroot "$root" locale-gen >&2
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
  echo >>"$root/etc/machine-id"
  while IFS= read -r file; do
    mkdir -p "$(dirname "$root/$file")"
    [ -e "$root/$file" ] || : >"$root/$file"
  done
}

# The keys by which apt checks what the sources serve: the keyrings that the sources name
# (signed-by), and apt's own, which mmdebstrap lends the build's apt.
apt_keys() {
  local sources file
  mapfile -t sources < <(apt_sources)
  {
    sed -n -e 's/.*signed-by=\([^] ]*\).*/\1/p' \
      -e 's/^signed-by:[[:space:]]*\(\/[^[:space:]]*\).*/\1/Ip' "${sources[@]}"
    echo /etc/apt/trusted.gpg
    printf '%s\n' /etc/apt/trusted.gpg.d/*
  } | LC_ALL=C sort -u | while IFS= read -r file; do
    [ ! -f "$file" ] || echo "$file"
  done
}

# The key: a hash of every input of the build. The architecture and the Debian release; this
# script and the user namespace it builds in (tools/sandbox/userns.sh), without their comments,
# with the helpers of common.sh through which they shape the image and the guest's ids; the names
# of the image folder's files; the apt sources and their keys, by content; the versions of
# mmdebstrap and of the apt it drives; and, for another architecture, the emulator.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
if [ -z "$root" ]; then
  emulator=""
  [ "$arch" = "$(dpkg --print-architecture)" ] || emulator=$(qemu_static "$arch")
  {
    echo "$arch $codename"
    sed '/^[[:space:]]*#/d' "$0" "$top/tools/sandbox/userns.sh"
    declare -f image_files unshare_mapped register_emulator
    echo "$guest_ids $guest_id_count $guest_root_owner"
    image_files
    copied_files | while read -r file _; do
      echo "$file"
      cat "$image_copied/$file"
    done
    { apt_sources; apt_keys; } | while IFS= read -r file; do
      echo "$file"
      cat "$file"
    done
    dpkg-query -W mmdebstrap apt
    [ -z "$emulator" ] || cat "$emulator" "$emulator.conf"
  } | sha256sum | cut -c1-16
  exit
fi

partial=$root.partial
# Whatever stops the build, its half-built root goes, once nothing of the build writes there any
# more: a stop (SIGTERM, SIGINT) reaches the step that runs as well, which fails, and this script
# ends after it; without a trap of its own it would end at once, while the step runs on.
trap 'rm -rf "$partial"' EXIT
trap : TERM INT
started=$SECONDS
build_root "$partial"
# The image's age counts from the folder's time (tools/sandbox/image.sh), the end of its build.
touch "$partial"
mv "$partial" "$root"
trap - EXIT
echo "image: built $arch in $((SECONDS - started)) s, $(du -sh "$root" | cut -f1)" >&2
