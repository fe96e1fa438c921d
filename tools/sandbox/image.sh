#!/usr/bin/env bash
# Makes sure that the guest image for ARCH (Debian's name: amd64, arm64; default: this machine's)
# is built and younger than 14 days, and prints the path of its root folder; with --refresh, it
# builds the image anew first, for updates that should not wait.
#
# tools/sandbox/build-image.sh builds the images; they are kept in the machine's cache,
# /var/cache/kestry/images/ (or the folder that KESTRY_IMAGE_CACHE names), outside any checkout,
# so that later runs and fresh clones on this machine find them. An image's name holds its key, a
# hash of every input of its build, and the time of its build: an image whose inputs changed is
# built anew, and so is one that is 14 days old, at the next boot, for Debian's security updates
# (Firefox ESR's among them). A new image of the same inputs goes beside the old one, under a
# name of its own, since a sandbox may still run on the old one. An image's age counts from its
# folder's time.
#
# Whoever uses an image's root holds the image's lock, shared, for as long as it does: the sandbox
# (boot.sh) and the tests that run the image's programs, through use_image of common.sh, which
# takes the lock before it hands the root over. When a new image of an architecture is complete,
# the older ones of that architecture go, but for those whose lock someone holds, and those of
# other inputs taken within the last day (another checkout's, between two of its boots). The path
# printed here is held by nothing once this script has ended: a script that uses the root calls
# use_image itself.
#
# Usage: tools/sandbox/image.sh [--refresh] [ARCH]
#   (as root; needs mmdebstrap and, for arm64, arch-test)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

refresh=()
[ "${1:-}" != --refresh ] || { refresh=(--refresh); shift; }
[ $# -le 1 ] || fail "usage: $0 [--refresh] [ARCH]"
use_image "${1:-$(dpkg --print-architecture)}" "${refresh[@]}"
echo "$image_root"
