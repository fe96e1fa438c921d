#!/usr/bin/env bash
# The cache of guest images, in a folder of the test's own (KESTRY_IMAGE_CACHE: a new, empty one
# under /var/tmp, removed at the end), with amd64 images, and checks that
#   - a boot stopped while it builds the image, by SIGTERM and by SIGKILL, leaves no build running,
#     no half-built image and no lock held;
#   - a boot from the empty cache builds the image, saying so, and boots on it, holding its lock;
#   - tools/sandbox/image.sh --refresh, while the sandbox runs, builds a new image of the same
#     inputs beside the sandbox's, which stays: the sandbox goes on running the image's programs;
#   - that build removes the images of other inputs (stand-ins of other checkouts') that nobody
#     holds and nobody took within the last day, and keeps one whose lock the test holds, one
#     taken an hour ago, and one that a guest was made from (a stand-in guest's folder names it);
#   - an image whose build time is set back 15 days is built again at the next boot, which says so
#     and boots on the new one, and the images it replaces go, now that nobody holds them (the one
#     that the test held until then among them); an image 13 days old is still taken as it is.
# Three builds of the image, and two cut short: about four minutes. Needs root and the host build.
# Usage: tests/system/image_cache.sh
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
# Before common.sh, which reads it.
cache=$(mktemp -d /var/tmp/kestry-image-cache.XXXXXX)
export KESTRY_IMAGE_CACHE=$cache
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

held_lock=""
finish() {
  stop_sandbox
  [ -z "$held_lock" ] || exec {held_lock}>&-
  rm -rf "$cache"
}
trap finish EXIT
prepare_guest_test image_cache amd64
need_programs socat:socat

# The roots of the images of this checkout's inputs, oldest first.
key=$(tools/sandbox/build-image.sh --key amd64)
images() { find "$cache" -mindepth 1 -maxdepth 1 -type d -name "amd64-$key-*" ! -name '*.partial' | LC_ALL=C sort; }
# The root of the image whose lock the boot script holds (on descriptor 7, see boot.sh).
booted_image() {
  local lock
  lock=$(readlink "/proc/$boot/fd/7") || return 0
  echo "${lock%.lock}"
}

# Whatever is left of a build of the test's cache: its processes name the cache's folder.
building() { pgrep -f -- "mmdebstrap .*$cache/" >/dev/null; }
build_left() { pgrep -f -- "$cache/" >/dev/null; }
for signal in TERM KILL; do
  echo "image_cache: a boot from the empty cache, stopped by SIG$signal while it builds"
  tools/sandbox/boot.sh >>"$log" 2>&1 &
  boot=$!
  wait_for 60 "the boot from an empty cache started no build" building
  kill -"$signal" "$boot"
  wait "$boot" 2>/dev/null || true
  boot=""
  # What runs of the build just after the kill, for when it goes on.
  ps -e -o pid=,ppid=,pgid=,stat=,args= | grep -F -- "$cache/" >"$work/after-$signal.txt" || true
  wait_for 60 "the build went on after its boot had ended by SIG$signal" \
    eval '! build_left'
  [ -z "$(find "$cache" -mindepth 1 -maxdepth 1 -type d)" ] ||
    failed "the build stopped by SIG$signal went on to its end or left a half-built image: $(ls "$cache")" \
      "(what ran of it just after the kill: ${work#"$top/"}/after-$signal.txt)"
  flock -n "$cache/amd64.lock" true || failed "the build stopped by SIG$signal left its lock held"
done
echo "image_cache: the build ended with its boot, and left nothing behind"

echo "image_cache: a boot from the empty cache $cache"
boot_sandbox 60
grep -q "image: building the amd64 guest image (mmdebstrap" "$log" ||
  failed "the boot from an empty cache did not say that it built the image"
mapfile -t built < <(images)
[ ${#built[@]} = 1 ] || failed "a boot from an empty cache left ${#built[@]} images of its inputs: ${built[*]}"
first=${built[0]}
[ "$(booted_image)" = "$first" ] || failed "the boot script holds the lock of '$(booted_image)', not of $first"
wait_for_shell_service
echo "image_cache: built $(basename "$first"), and the sandbox runs on it"

# Stand-ins of other checkouts' images, of other inputs: one taken an hour ago, one two days ago,
# one two days ago whose lock the test holds, as a sandbox holds its image's, and one two days ago
# that a guest was made from, beside the test's own guest.
recent=$cache/amd64-0000000000000001-20000101T000000Z
unused=$cache/amd64-0000000000000002-20000101T000000Z
held=$cache/amd64-0000000000000003-20000101T000000Z
named=$cache/amd64-0000000000000004-20000101T000000Z
for image in "$recent:1 hour ago" "$unused:2 days ago" "$held:2 days ago" "$named:2 days ago"; do
  mkdir "${image%%:*}"
  touch -d "${image#*:}" "${image%%:*}.lock"
done
exec {held_lock}>>"$held.lock"
flock -s "$held_lock"
mkdir "$guests_folder/stand-in"
echo "$named" >"$guests_folder/stand-in/image"

echo "image_cache: image.sh --refresh while the sandbox runs"
second=$(tools/sandbox/image.sh --refresh amd64 2>>"$log") || failed "image.sh --refresh failed"
grep -q "image: building the amd64 guest image again, as asked (--refresh)" "$log" ||
  failed "image.sh --refresh did not say that it built the image again"
[ "$second" != "$first" ] && [ -d "$second" ] || failed "image.sh --refresh built no new image (it printed '$second')"
[ -d "$first" ] || failed "the new build removed $first, on which the sandbox runs"
[ "$(images)" = "$(printf '%s\n' "$first" "$second")" ] ||
  failed "the images of the test's inputs are not the sandbox's and the new one: $(images | tr '\n' ' ')"
answer=$(tools/sandbox/send.sh 'uname -m; test -x /usr/bin/xeyes && echo there')
[ "$answer" = $'x86_64\nthere' ] || failed "the sandbox no longer runs its image's programs: $answer"
[ ! -e "$unused" ] && [ ! -e "$unused.lock" ] || failed "the build kept $unused, which nobody took for two days"
[ -d "$recent" ] || failed "the build removed $recent, taken an hour ago"
[ -d "$held" ] || failed "the build removed $held, whose lock the test holds"
[ -d "$named" ] || failed "the build removed $named, which a guest was made from"
echo "image_cache: $(basename "$second") built beside the sandbox's image, which stays; of the others, only the unused one went"

exec {held_lock}>&-
held_lock=""
stop_sandbox
boot=""
touch -d '15 days ago' "$second"
echo "image_cache: a boot with the newest image 15 days old"
log=$work/second-boot.log
boot_sandbox 60
grep -q "image: the amd64 guest image was built 15 days ago: building it again" "$log" ||
  failed "the boot did not say that it built again the image 15 days old"
mapfile -t built < <(images)
[ ${#built[@]} = 1 ] && [ "${built[0]}" != "$first" ] && [ "${built[0]}" != "$second" ] ||
  failed "after the build of the boot, the images of the test's inputs are ${built[*]} (before it: $first $second)"
third=${built[0]}
[ "$(booted_image)" = "$third" ] || failed "the boot script holds the lock of '$(booted_image)', not of the new $third"
[ ! -e "$held" ] || failed "the build kept $held, which nobody held any more nor took for two days"
[ -d "$recent" ] || failed "the build removed $recent, taken an hour ago"
echo "image_cache: the boot built $(basename "$third") and runs on it; the images it replaced went"
stop_sandbox
boot=""

touch -d '13 days ago' "$third"
root=$(tools/sandbox/image.sh amd64 2>"$work/image.log") || failed "image.sh failed: $(cat "$work/image.log")"
[ "$root" = "$third" ] && [ ! -s "$work/image.log" ] ||
  failed "image.sh did not take $third, 13 days old, as it is: it printed '$root' and said: $(cat "$work/image.log")"
echo "image_cache: an image 13 days old is taken as it is"
echo "image_cache: passed"
