#!/usr/bin/env bash
# Runs COMMAND as root of a user namespace of its own, with a mount namespace of its own, where
# the kernel runs programs built for ARCH: natively for this machine's own architecture, otherwise
# through qemu-user, whose handler is registered in the namespace's own binfmt_misc.
#
# The machine's binfmt_misc stays as it was. Since Linux 6.7 a user namespace may mount a
# binfmt_misc instance of its own; its handlers serve the processes of that namespace and of the
# namespaces below it, and go with the namespace. The handler has the F flag: the kernel opens
# the emulator now, from this machine's file system, so a guest root need not contain it.
#
# The namespace maps ids 0-65535 to the machine's guest range (guest_ids in common.sh), which
# belongs to no account here: what root makes inside belongs to nobody outside, and root inside
# passes none of the checks that the machine's root passes (its /proc/sys, its files). A process
# outside writes the maps, since a namespace cannot map itself more ids than its owner's one. The
# first program ran before the maps were there, as the machine's root, which is no id inside:
# it keeps its capabilities in the namespace across the exec that waits for the maps, then becomes
# root of the namespace; from there on the machine's root is gone from the namespace's processes.
#
# Usage: tools/sandbox/userns.sh ARCH COMMAND...   (as root)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

[ $# -ge 2 ] || fail "usage: $0 ARCH COMMAND..."
arch=$1
shift

if [ "${KESTRY_USERNS_ARCH:-}" != "$arch" ]; then
  [ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it maps the machine's ids into a namespace"
  check_guest_ids
  emulator=""
  [ "$arch" = "$(dpkg --print-architecture)" ] || emulator=$(qemu_static "$arch")
  export KESTRY_USERNS_ARCH=$arch KESTRY_USERNS_EMULATOR=$emulator
  unshare_mapped "0 $guest_ids $guest_id_count" \
    setpriv --reuid=0 --regid=0 --clear-groups --inh-caps=-all -- "$0" "$arch" "$@"
fi

# Nothing below may make a user namespace of its own: there, a guest's process would hold every
# capability again, over namespaces of its own, and reach far more of the kernel than the guest's
# few allow. Programs that try (a browser's sandbox) go on without it. The limit is this
# namespace's: the machine's own stays as it was.
echo 0 >/proc/sys/user/max_user_namespaces
[ -z "$KESTRY_USERNS_EMULATOR" ] || register_emulator "$KESTRY_USERNS_EMULATOR"
unset KESTRY_USERNS_ARCH KESTRY_USERNS_EMULATOR
exec "$@"
