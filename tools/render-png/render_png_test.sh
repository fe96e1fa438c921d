#!/usr/bin/env bash
# render-png as a newcomer runs it: a saved frame with the overlay's own line and notes on what
# hides part of it; every failure one line on standard error, status 2 for bad arguments and 1
# when the PNG cannot be written, and no file left behind. Runs in a private mount namespace over
# an empty /tmp of its own, with a small file system there to fill up.
# Usage: render_png_test.sh RENDER_PNG BUILD_FOLDER
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd -P)
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount --propagation private -- bash -c '
  set -euo pipefail
  render_png=$(realpath "$1")
  source "$2/tests/support/scratch-tmp.sh"
  mount_scratch_tmp "$3"
  cd /tmp
  fail() { echo "render-png test: $*" >&2; exit 1; }

  out=$("$render_png" tall.png 300 400)
  expected="tall.png: 300x400, overlay \"FPS: 62.1 | Frames: 30 | Res: 300x400\"
  the window'\''s right edge cuts the overlay after \"FPS: 62.1 | Frames: 30 | Res:\"
  the overlay'\''s white text lies on a transparent bar: look at the PNG on a dark background"
  [ "$out" = "$expected" ] || fail "a tall window printed: $out"
  [ "$(head -c 8 tall.png | od -An -tx1 | tr -d " ")" = 89504e470d0a1a0a ] || fail "tall.png is no PNG"
  out=$("$render_png" frame.png)
  [ "$out" = "frame.png: 1024x600, overlay \"FPS: 62.1 | Frames: 30 | Res: 1024x600\"" ] ||
    fail "the default window printed: $out"

  mkdir full
  mount -t tmpfs -o size=8k full-fs full
  # arguments | status | start of the one line on standard error
  while IFS="|" read -r arguments status message; do
    rm -f err
    actual=0
    # shellcheck disable=SC2086  # the arguments are words
    "$render_png" $arguments 2>err >/dev/null || actual=$?
    [ "$actual" = "$status" ] || fail "$arguments: status $actual, not $status"
    [ "$(wc -l <err)" = 1 ] && [[ "$(cat err)" == "$message"* ]] || fail "$arguments: said: $(cat err)"
    [ -z "$(ls full)" ] && [ ! -e x.png ] || fail "$arguments: left a file behind"
  done <<CASES
|2|usage: render-png OUTPUT.png
x.png 300|2|usage: render-png OUTPUT.png
x.png abc 400|2|render-png: the window'\''s width and height are whole numbers from 1 to 8192, not abc x 400
x.png 300x 400|2|render-png: the window'\''s width and height are whole numbers
x.png 0 400|2|render-png: the window'\''s width and height are whole numbers
x.png 300 8193|2|render-png: the window'\''s width and height are whole numbers
missing/x.png|1|render-png: cannot write missing/x.png: No such file or directory
full/x.png 2000 2000|1|render-png: cannot write full/x.png: No space left on device
CASES
  echo "render-png: prints the overlay as drawn, and fails with one line and nothing left behind"
' render_png_test "$1" "$top" "$2"
