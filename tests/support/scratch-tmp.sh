# shellcheck shell=bash
# Sourced by scripts that run in a private mount namespace over an empty /tmp of their own.

# mount_scratch_tmp: mounts an empty tmpfs at /tmp. A checkout that lies below /tmp (a clone made
# there) is bind-mounted back at its own path, read-only, reached through a descriptor opened
# before the cover went on, so the programs built in it can still be run and nothing in it removed.
mount_scratch_tmp() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
  exec {underneath}</tmp
  mount -t tmpfs scratch-tmp /tmp
  case "$top" in
    /tmp/*)
      mkdir -p "$top"
      # Not canonicalized: that would resolve the descriptor's link to the new, empty /tmp.
      mount --no-canonicalize --rbind "/proc/self/fd/$underneath/${top#/tmp/}" "$top"
      mount -o remount,bind,ro "$top"
      ;;
  esac
  exec {underneath}<&-
}
