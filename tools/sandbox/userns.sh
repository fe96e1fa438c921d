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
  # A pipe on which the helper below says that the maps are written.
  exec {ready}<> <(:)
  outside=$(readlink /proc/self/ns/user)
  (
    deadline=$((SECONDS + 10))
    until [ "$(readlink "/proc/$$/ns/user" 2>/dev/null)" != "$outside" ]; do
      [ "$SECONDS" -lt "$deadline" ] || { kill -TERM $$; fail "the user namespace was not made"; }
      sleep 0.01
    done
    echo "0 $guest_ids $guest_id_count" >"/proc/$$/uid_map"
    echo "0 $guest_ids $guest_id_count" >"/proc/$$/gid_map"
    echo >&"$ready"
  ) &
  export KESTRY_USERNS_ARCH=$arch KESTRY_USERNS_EMULATOR=$emulator
  # shellcheck disable=SC2016 # expanded by the inner bash
  exec unshare --user --mount --propagation private --keep-caps -- \
    bash -c 'fd=$1 && read -r -u "$fd" _ && exec {fd}<&- &&
      exec setpriv --reuid=0 --regid=0 --clear-groups --inh-caps=-all -- "${@:2}"' - "$ready" "$0" "$arch" "$@"
fi

# Nothing below may make a user namespace of its own: there, a guest's process would hold every
# capability again, over namespaces of its own, and reach far more of the kernel than the guest's
# few allow. Programs that try (a browser's sandbox) go on without it. The limit is this
# namespace's: the machine's own stays as it was.
echo 0 >/proc/sys/user/max_user_namespaces
if [ -n "$KESTRY_USERNS_EMULATOR" ]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    fail "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)"
  # Debian's own registration line for the emulator, with the emulator's path and the F flag.
  IFS=: read -r _ name type offset magic mask _ flags <"$KESTRY_USERNS_EMULATOR.conf"
  printf '%s' ":$name:$type:$offset:$magic:$mask:$KESTRY_USERNS_EMULATOR:${flags//F/}F" \
    >/proc/sys/fs/binfmt_misc/register
fi
unset KESTRY_USERNS_ARCH KESTRY_USERNS_EMULATOR
exec "$@"
