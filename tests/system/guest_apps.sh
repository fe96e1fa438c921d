#!/usr/bin/env bash
# Real applications on the guest desktop, in the guest's own language: boots kestrymgr in its
# sandbox on the guest image (amd64 by default, arm64 under qemu-user) and checks, with commands
# sent to the shell-command service and, for the browser, input at an RDP client, that
#   - /dev/shm is a tmpfs open to all, sticky, and Python's multiprocessing makes its lock and a
#     block of shared memory there as the session user,
#   - the language the supervisor sets (zh_CN.UTF-8) exists in the guest: programs answer in
#     Chinese, and fontconfig has a font with Chinese glyphs for it,
#   - fcitx5 runs for the session, as the session user: on the session bus, where GTK and Qt
#     programs find it, and as the X display's XIM server,
#   - Firefox ESR opens a local page with a coloured block and a Chinese heading: the block is
#     found in the RDP screenshot and the heading read back from it by OCR (tesseract, simplified
#     Chinese),
#   - and pinyin typed at the RDP client into the page's text field comes out through fcitx5 as
#     Chinese characters, read back the same way.
# Builds the image first when the machine's cache has none (tools/sandbox/image.sh). Prints how
# long each step took. Needs root, the host build and, for arm64, the aarch64 build's kestrymgr.
# Usage: tests/system/guest_apps.sh [amd64|arm64]
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

arch=${1:-amd64}
steps=()
print_times() {
  echo "guest_apps: how long each step took:"
  printf '%s\n' "${steps[@]}"
}
failure_details() { [ ${#steps[@]} -eq 0 ] || print_times; }
prepare_guest_test guest_apps "$arch"
need_programs pngtopnm:netpbm socat:socat tesseract:tesseract-ocr
tesseract --list-langs 2>/dev/null | grep -qx chi_sim ||
  fail "tesseract has no simplified Chinese: run tools/setup-debian.sh (or apt-get install tesseract-ocr-chi-sim)"

step_started=$SECONDS
# step WHAT: notes how long the step that ends here took.
step() {
  steps+=("$(printf '  %-34s %4s s' "$1" $((SECONDS - step_started)))")
  step_started=$SECONDS
}

tools/sandbox/image.sh "$arch" >/dev/null || failed "the $arch guest image could not be built"
step "image ready"

trap stop_sandbox EXIT
boot_sandbox 120 --arch "$arch"
wait_for_shell_service
step "desktop booted"

send() { tools/sandbox/send.sh "$1"; }

# Shared memory, as Python's multiprocessing uses it: a named semaphore for the lock, a POSIX
# shared memory object for the block.
[ "$(send 'stat -f -c %T /dev/shm; stat -c %a /dev/shm')" = $'tmpfs\n1777' ] ||
  failed "/dev/shm is not a tmpfs at 1777: $(send 'stat -f -c %T /dev/shm; stat -c %a /dev/shm' 2>&1)"
shm_check='import multiprocessing, multiprocessing.shared_memory as shm
lock = multiprocessing.Lock()
with lock:
    block = shm.SharedMemory(create=True, size=4096)
    block.buf[0] = 42
    opened = shm.SharedMemory(block.name)
    print(opened.buf[0])
    opened.close()
    block.close()
    block.unlink()'
answer=$(send "python3 -c '$shm_check' 2>&1")
[ "$answer" = 42 ] || failed "Python's multiprocessing fails on /dev/shm: $answer"
echo "guest_apps: /dev/shm is a tmpfs at 1777; Python's multiprocessing makes a lock and shared memory there"

# The language: no complaint from the locale, glibc's own messages in Chinese, and a Chinese font.
answer=$(send 'locale 2>&1 >/dev/null')
[ -z "$answer" ] || failed "the session's locale is missing in the guest: $answer"
answer=$(send 'locale -a')
grep -qx zh_CN.utf8 <<<"$answer" && grep -qx en_US.utf8 <<<"$answer" ||
  failed "the guest lacks zh_CN.UTF-8 or en_US.UTF-8: $answer"
answer=$(send 'ls /nonexistent 2>&1')
[[ $answer == *没有那个文件或目录* ]] || failed "ls does not answer in Chinese: $answer"
font=$(send "fc-match -f '%{family}' 'sans-serif:lang=zh-cn'")
[[ $font == *"Noto Sans CJK SC"* ]] || failed "fontconfig has no Chinese font for sans-serif: $font"
echo "guest_apps: the guest speaks Chinese (ls: $answer), with $font for sans-serif"
step "shared memory, language, fonts"

# The input method: Weston started it (weston.ini), so it holds a Wayland connection, and it
# opened the X display; GTK and Qt programs find it on the session bus, other X programs as the
# display's XIM server.
fcitx_groups() {
  send 'dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller org.fcitx.Fcitx.Controller1.DebugInfo 2>&1'
}
# Each look runs programs in the guest, under emulation slowly: a second apart leaves the guest
# its time.
fcitx_serves_both() { [[ $(fcitx_groups) == *"Group [x11::0]"*"Group [wayland:"* ]] || { sleep 1 && false; }; }
wait_for 120 "fcitx5 does not serve both displays on the session bus (its messages are in build/sandbox/mnt/kestry/log/stderr.log)" \
  fcitx_serves_both
[ "$(send 'ps -o user= -C fcitx5')" = velmira ] ||
  failed "fcitx5 does not run once, as velmira: $(send 'ps -o user=,args= -C fcitx5')"
[[ $(send 'xprop -root XIM_SERVERS') == *@server=fcitx* ]] || failed "fcitx5 is not the X display's XIM server"
echo "guest_apps: fcitx5 runs as velmira, on the session bus, for Wayland and X (XIM @server=fcitx)"
step "input method up"

# The browser. The first RDP client sets the desktop's size, to which Firefox fits its first
# window; a person connects before starting programs too.
screenshot "$work/desktop.png"
# A page with a heading, a block of one colour beneath it to find it by, and a text field beneath
# that, which any click on the page focuses; its caret is hidden, so as not to be read for a stroke.
# The session user writes it in the guest: the guest's /tmp is the guest's to make links in.
heading='你好，来自客户机的问候'
in_guest velmira sh -c 'umask 022 && cat >/tmp/kestry-page.html' <<PAGE
<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>客户机</title>
<style>
body { margin: 0; background: #fff; }
h1 { margin: 0; padding: 10px 24px; font: 40px sans-serif; color: #000; }
#block { width: 480px; height: 60px; margin-left: 24px; background: #ff00ff; }
input { margin: 10px 24px; font: 40px sans-serif; width: 480px; caret-color: transparent; }
</style></head>
<body><h1>$heading</h1><div id="block"></div><input id="typed">
<script>document.addEventListener("click", () => document.getElementById("typed").focus());</script>
</body></html>
PAGE
start_firefox() { send 'firefox-esr /tmp/kestry-page.html >/tmp/firefox.log 2>&1 &'; }
start_firefox
# Firefox 153 now and then crashes as it starts (SIGSEGV in getenv on a GIO thread, while its main
# thread changes the environment) and shows its crash reporter instead. A person starts it again;
# so does the test, once, saying so. A second crash fails the test.
crashed_once=""
page_shown() {
  send 'xwininfo -root -tree' | grep -q '"客户机 — Mozilla Firefox"' && return 0
  if [ -z "$crashed_once" ] && send 'grep -l "minidump generation" /tmp/firefox.log 2>/dev/null' | grep -q .; then
    crashed_once=yes
    echo "guest_apps: Firefox crashed as it started (its crash reporter came up instead); starting it again"
    send 'pkill -x crashreporter; pkill -x firefox-esr; true'
    start_firefox
  fi
  sleep 1
  false
}
wait_for 600 "Firefox shows no window with the page's title (its output: build/sandbox/tmp/firefox.log)" page_shown
step "Firefox showed the page"

# find_block PNG: prints the left, top, width and height of the block, the bounding box of the
# magenta pixels, when they fill it; nothing when they are not there.
find_block() {
  pngtopnm "$1" | pnmtoplainpnm | awk '
    NR <= 3 { if (NR == 2) width = $1; next }
    { for (i = 1; i <= NF; i++) {
        c[k++] = $i
        if (k < 3) continue
        k = 0
        if (c[0] > 200 && c[1] < 60 && c[2] > 200) {
          x = p % width; y = int(p / width)
          if (!count++) { left = x; top = y }
          if (x < left) left = x
          if (x > right) right = x
          bottom = y
        }
        p++
      } }
    END {
      w = right - left + 1; h = bottom - top + 1
      if (count > 0 && count >= 0.95 * w * h) print left, top, w, h
    }'
}
# read_line PNG LEFT TOP WIDTH HEIGHT: the simplified Chinese that tesseract reads in that part
# of the picture, as one line, without spaces. The part is kept beside the picture (-line.png).
read_line() {
  pngtopnm "$1" | pamcut -left "$2" -top "$3" -width "$4" -height "$5" | pnmtopng >"${1%.png}-line.png"
  tesseract "${1%.png}-line.png" stdout -l chi_sim --psm 7 2>/dev/null | tr -d '[:space:]'
}
# block_in PNG: sets left, top, width and height from the block in the picture, or fails.
block_in() {
  local found
  found=$(find_block "$1")
  [ -n "$found" ] || failed "the page's block is not in the screenshot: see ${1#"$top/"}"
  read -r left top_row width height <<<"$found"
}

screenshot "$work/page.png"
block_in "$work/page.png"
# The heading's line lies in the 70 rows above the block.
[ "$top_row" -ge 72 ] || failed "the block lies too high for the heading above it: see ${work#"$top/"}/page.png"
text=$(read_line "$work/page.png" $((left - 8)) $((top_row - 72)) $((width + 16)) 70)
[ "$text" = "$heading" ] ||
  failed "OCR reads the heading as '$text', not '$heading': see ${work#"$top/"}/page-line.png"
echo "guest_apps: Firefox shows the page; OCR reads its heading back: $text (${work#"$top/"}/page.png)"
step "heading read back"

# Typing, as a person at the RDP client would: a click on the page (the first gives Firefox the
# keyboard, the second the text field), Ctrl+Space to switch fcitx5 to pinyin, "nihao", and Space
# for the first candidate. The pointer then moves off the text. Under emulation Firefox takes in
# a click seconds late, after the keys that follow it have gone elsewhere, so there the typing is
# left out.
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "guest_apps: typing left out: Firefox under emulation takes its input too late"
  print_times
  exit 0
fi
screenshot "$work/typed.png" 1024x768 \
  "mousemove $((left + width / 2)) $((top_row + height / 2)) click 1" "click 1" "key ctrl+space" \
  "type --delay 150 nihao" "key space" "mousemove 1000 700"
block_in "$work/typed.png"
# The field's text lies inside its border, in the 54 rows below the block's from its 14th.
text=$(read_line "$work/typed.png" $((left + 3)) $((top_row + height + 14)) $((width - 6)) 54)
[ "$text" = 你好 ] || failed "OCR reads the typed text as '$text', not 你好: see ${work#"$top/"}/typed-line.png"
echo "guest_apps: pinyin typed into the page comes out through fcitx5 as $text (${work#"$top/"}/typed.png)"
step "pinyin typed and read back"

print_times
