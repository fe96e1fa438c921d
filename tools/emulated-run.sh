#!/usr/bin/env bash
# Runs COMMAND where the kernel runs programs built for Debian's architecture ARCH through
# qemu-user, as the machine's root still: the test launcher of the aarch64 configuration
# (cmake/toolchain-aarch64-linux-gnu.cmake), whose tests run the build's own programs as the
# guest does, not only themselves.
#
# COMMAND runs in a user namespace and a mount namespace of its own, with the static emulator of
# the sandbox (qemu_static in tools/sandbox/common.sh) registered in the namespace's binfmt_misc;
# the machine's binfmt_misc stays as it was. The namespace maps every id to itself, so root inside
# is the machine's root to every file and account: tests switch to their accounts, own and open
# the machine's files, and read each other's ids over sockets as they do outside. Only what the
# kernel keeps for the first user namespace is out of reach (the machine's own sysctls, devices,
# socket buffers forced past their limits).
#
# The emulator finds the dynamic loader and the libraries of ARCH at /, where Debian's multiarch
# packages put them: with no folder at its own prefix (/etc/qemu-binfmt/<its architecture>), it
# looks there.
#
# Usage: tools/emulated-run.sh ARCH COMMAND...   (as root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/sandbox/common.sh"

[ $# -ge 2 ] || fail "usage: $0 ARCH COMMAND..."
arch=$1
shift

if [ "${KESTRY_EMULATED_RUN_ARCH:-}" != "$arch" ]; then
  [ "$(id -u)" = 0 ] || fail "run as root: $0 maps every id of the machine into a namespace"
  export KESTRY_EMULATED_RUN_ARCH=$arch KESTRY_EMULATED_RUN_EMULATOR
  KESTRY_EMULATED_RUN_EMULATOR=$(qemu_static "$arch")
  unshare_mapped "0 0 4294967295" setpriv --inh-caps=-all -- "$0" "$arch" "$@"
fi
register_emulator "$KESTRY_EMULATED_RUN_EMULATOR"
unset KESTRY_EMULATED_RUN_ARCH KESTRY_EMULATED_RUN_EMULATOR
exec "$@"
