#!/usr/bin/env bash
# The same guest desktop checks as guest_desktop.sh, on the arm64 image: the AArch64 build of
# kestrymgr boots Debian's arm64 desktop under qemu-user.
exec "$(dirname "$0")/guest_desktop.sh" arm64
