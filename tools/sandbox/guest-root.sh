#!/usr/bin/env bash
# Lays out the guest's mounts under ROOT and starts the guest there: run as the first process of
# the sandbox's process-id, mount, network, IPC and host-name namespaces, as root of its user
# namespace (tools/sandbox/userns.sh), so that every mount below goes with the sandbox. The mount
# namespace is this process's alone: the user namespace's first one, where the process that waits
# for the sandbox stays, keeps what the guest's root leaves behind, the emulator's binfmt_misc
# among it, whose handlers live only as long as it is mounted somewhere. The last step,
# sandbox-enter (tools/sandbox-enter/), makes ROOT the only root and starts PROGRAM under the
# seccomp filters.
#
# The steps, in order, each as bubblewrap's option of the same name would (sources are this
# machine's paths, targets the guest's, made when missing):
#   --overlay LOWER UPPER WORK  ROOT itself: the image LOWER, with the guest's own changes in UPPER
#   --perms MODE                the mode of the next --dir or --tmpfs (default 755)
#   --dir PATH | --tmpfs PATH   a folder, or a file system in memory
#   --dev PATH | --proc PATH    a /dev of the guest's own (a few of this machine's harmless
#                               nodes, pseudo-terminals of its own), a /proc of its pid
#                               namespace
#   --ro-bind SRC PATH | --bind SRC PATH
#   --remount-ro PATH           a folder of the guest's, read-only from then on
#   --info-fd FD                writes the first process's ids there, as this machine sees them
# Every bind is nosuid and nodev: nothing of this machine raises anyone's privileges in there. The
# guest's own root is neither: its set-user-id programs belong to ids of the guest's range.
#
# The guest may have planted links in its own root at a previous boot, where a target lies: each
# target is checked to lead nowhere outside ROOT before anything is made or mounted on it (the
# guest is not running now, so nothing changes it in between), and a boot that finds one stops.
#
# Usage: tools/sandbox/guest-root.sh ROOT STEP... -- [--seccomp-fd FD]... PROGRAM [ARGUMENT...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

root=$1
shift

# target PATH: ROOT/PATH, once no link on the way leads elsewhere.
target() {
  local path=$root/${1#/}
  [ "$(realpath -m "$path")" = "$path" ] ||
    fail "the guest's $1 is, or lies under, a link ($(realpath -m "$path")): the guest's folder is damaged; tools/run.sh --reset makes its system anew"
  echo "$path"
}

# mount_point SOURCE PATH: makes the place to mount SOURCE on, a folder or an empty file as SOURCE.
mount_point() {
  if [ -d "$1" ]; then
    mkdir -p "$2"
  elif [ ! -e "$2" ]; then
    mkdir -p "$(dirname "$2")"
    : >"$2"
  fi
}

# make_dev PATH: a /dev as bubblewrap's --dev makes it.
make_dev() {
  local dev=$1 node
  mount -t tmpfs -o mode=755,nosuid tmpfs "$dev"
  for node in null zero full random urandom tty; do
    : >"$dev/$node"
    mount --bind -o nosuid,noexec "/dev/$node" "$dev/$node"
  done
  mkdir "$dev/pts" "$dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,nosuid,noexec devpts "$dev/pts"
  ln -s pts/ptmx "$dev/ptmx"
  ln -s /proc/self/fd "$dev/fd"
  ln -s /proc/self/fd/0 "$dev/stdin"
  ln -s /proc/self/fd/1 "$dev/stdout"
  ln -s /proc/self/fd/2 "$dev/stderr"
}

perms=755
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    --overlay)
      mount -t overlay overlay -o "lowerdir=$2,upperdir=$3,workdir=$4,userxattr,nodev" "$root" ||
        fail "the guest's root could not be laid over the image $2"
      shift 4
      ;;
    --perms)
      perms=$2
      shift 2
      ;;
    --dir)
      path=$(target "$2")
      mkdir -p "$path"
      chmod "$perms" "$path"
      perms=755
      shift 2
      ;;
    --tmpfs)
      path=$(target "$2")
      mkdir -p "$path"
      mount -t tmpfs -o "mode=$perms,nosuid,nodev" tmpfs "$path"
      perms=755
      shift 2
      ;;
    --dev)
      path=$(target "$2")
      mkdir -p "$path"
      make_dev "$path"
      shift 2
      ;;
    --proc)
      path=$(target "$2")
      mkdir -p "$path"
      mount -t proc -o nosuid,nodev,noexec proc "$path"
      shift 2
      ;;
    --ro-bind | --bind)
      source=$2
      # A source in the guest's root is the guest's, and may be a link the guest made.
      [[ $source != "$root"/* ]] || source=$(target "${source#"$root"}")
      path=$(target "$3")
      mount_point "$source" "$path"
      options=nosuid,nodev
      [ "$1" = --bind ] || options+=,ro
      mount --bind -o "$options" "$source" "$path"
      shift 3
      ;;
    --remount-ro)
      path=$(target "$2")
      mount --bind -o ro,nosuid,nodev "$path" "$path"
      shift 2
      ;;
    --info-fd)
      # /proc is still this machine's here: its self is this process as the machine counts.
      read -r outer _ </proc/self/stat
      printf '{\n    "child-pid": %s,\n    "pid-namespace": %s,\n    "mnt-namespace": %s\n}\n' "$outer" \
        "$(stat -L -c %i /proc/self/ns/pid)" "$(stat -L -c %i /proc/self/ns/mnt)" >&"$2"
      eval "exec $2>&-"
      shift 2
      ;;
    *) fail "guest-root.sh: unknown step $1" ;;
  esac
done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || fail "usage: $0 ROOT STEP... -- [--seccomp-fd FD]... PROGRAM [ARGUMENT...]"
shift
# The guest's own loopback, on which Weston and the sound server listen, and its name.
ip link set lo up
hostname kestry-guest
exec "$sandbox_enter" "$root" "$@"
