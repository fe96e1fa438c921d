#!/usr/bin/env bash
# Makes sure that the guest image for ARCH (Debian's name: amd64, arm64; default: this machine's)
# is built, and prints the path of its root folder.
#
# tools/sandbox/build-image.sh builds the images; they are kept in the machine's cache,
# /var/cache/kestry/images/ (or the folder that KESTRY_IMAGE_CACHE names), outside any checkout,
# so that later runs and fresh clones on this machine find them. An image's name holds its key, a
# hash of every input of its build: an image whose inputs changed is built anew.
#
# Whoever uses an image's root holds the image's lock, shared, for as long as it does: the sandbox
# (boot.sh) and the tests that run the image's programs, through use_image of common.sh, which
# takes the lock before it hands the root over. When a new image of an architecture is complete,
# the older ones of that architecture go, but for those whose lock someone holds, and those taken
# within the last day (another checkout's, between two of its boots). The path printed here is
# held by nothing once this script has ended: a script that uses the root calls use_image itself.
#
# Usage: tools/sandbox/image.sh [ARCH]   (as root; needs mmdebstrap and, for arm64, arch-test)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

[ $# -le 1 ] || fail "usage: $0 [ARCH]"
use_image "${1:-$(dpkg --print-architecture)}"
echo "$image_root"
