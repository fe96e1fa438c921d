#!/usr/bin/env bash
# The same application checks as guest_apps.sh, on the arm64 image: the AArch64 build of
# kestrymgr boots Debian's arm64 desktop, Firefox and fcitx5 included, under qemu-user.
exec "$(dirname "$0")/guest_apps.sh" arm64
