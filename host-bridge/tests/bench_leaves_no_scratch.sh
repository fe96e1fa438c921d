#!/usr/bin/env bash
# A short run of the bridge benchmark leaves nothing behind in /tmp. It runs in a private mount
# namespace over an empty /tmp of its own, so the machine's /tmp is neither read nor touched.
# Usage: bench_leaves_no_scratch.sh BENCHMARK
set -euo pipefail
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  mount -t tmpfs scratch /tmp
  "$1" --benchmark_min_time=0.01 >/dev/null
  left=$(ls -A /tmp)
  if [ -n "$left" ]; then
    echo "left behind in /tmp: $left" >&2
    exit 1
  fi' bench "$1"
