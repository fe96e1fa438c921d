# shellcheck shell=bash
# Sourced by scripts that run in a private mount namespace over an empty /tmp of their own.

# mount_scratch_tmp [FOLDER...]: mounts an empty tmpfs at /tmp. The checkout, and each FOLDER
# given (a build folder made elsewhere, such as cmake -B /tmp/b), that lies below /tmp is
# bind-mounted back at its own path, read-only, reached through a descriptor opened before the
# cover went on, so the programs built there can still be run and nothing there removed.
mount_scratch_tmp() {
  local kept=() folder
  for folder in "$(dirname "${BASH_SOURCE[0]}")/../.." "$@"; do
    folder=$(realpath -e "$folder")
    case "$folder" in /tmp/*) kept+=("$folder") ;; esac
  done
  exec {underneath}</tmp
  mount -t tmpfs scratch-tmp /tmp
  for folder in "${kept[@]}"; do
    mkdir -p "$folder"
    # Not canonicalized: that would resolve the descriptor's link to the new, empty /tmp.
    mount --no-canonicalize --rbind "/proc/self/fd/$underneath/${folder#/tmp/}" "$folder"
    mount -o remount,bind,ro "$folder"
  done
  exec {underneath}<&-
}
