#!/usr/bin/env bash
# A short run of the bridge benchmark leaves nothing behind in /tmp. It runs in a private mount
# namespace over an empty /tmp of its own, so the machine's /tmp is neither read nor touched.
# Usage: bench_leaves_no_scratch.sh BENCHMARK BUILD_FOLDER (the folder stays reachable wherever it lies)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd -P)
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  top=$2
  source "$top/tests/support/scratch-tmp.sh"
  build=$(realpath "$3")
  mount_scratch_tmp "$build"
  "$1" --benchmark_min_time=0.01 >/dev/null
  # Only the checkout and the build folder may be there, when they lie below /tmp.
  left=()
  while IFS= read -r -d "" entry; do
    case "$top/" in "$entry"/*) continue ;; esac
    case "$build/" in "$entry"/*) continue ;; esac
    left+=("$entry")
  done < <(find /tmp -mindepth 1 -maxdepth 1 -print0)
  if [ ${#left[@]} -gt 0 ]; then
    echo "left behind in /tmp: ${left[*]}" >&2
    exit 1
  fi' bench "$1" "$top" "$2"
