# shellcheck shell=bash disable=SC2154  # $top, $image_cache and the guest ids are common.sh's
# The lasting guests, sourced by common.sh: where each lives, how it is made, checked, held while
# it runs, and made anew.
#
# A guest is a folder of this machine's, guests_folder/NAME/, closed to every account here (0700,
# owned by guest root, an id of no account):
#   arch     the architecture of its image
#   image    the root of the cached image it was made from, which its system lies over: the image
#            stays in the cache for as long as a guest names it (evict_images), and a newer one
#            never slides under the packages the guest has installed; --reset moves it on
#   system/  what the guest changed of its root (an overlay's upper folder: installed packages,
#            settings), and work/, the overlay's own
#   home/    the guest's /home, kept by --reset
#   root/    where the guest's root is mounted, in the sandbox's namespace alone
#   lock     held by the boot that runs the guest, and naming it
# KESTRY_GUESTS names another folder for the guests: the tests boot throwaway ones there.
guests_folder=$(realpath -m "${KESTRY_GUESTS:-/var/lib/kestry/guests}")

# A boot needs room for what the guest writes as it starts (logs, caches); a disk with less free
# is full for the guest, and the boot stops before it writes anything.
guest_free_mb=200

# guest_dir_of NAME: the folder of the guest NAME, once the name is one a folder may have.
guest_dir_of() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]] || fail "a guest's name is made of letters, digits, '.', '_' and '-', not '$1'"
  echo "$guests_folder/$1"
}

# hold_guest NAME ARCH: holds the lock of the guest NAME on descriptor 6, for this shell's life,
# and says which run holds it when another does. Makes the guest's folder over the newest image
# (image_root: use_image must have run) when there is none. Sets guest_dir.
hold_guest() {
  guest_dir=$(guest_dir_of "$1")
  check_free_space "$guests_folder"
  mkdir -p "$guests_folder"
  chmod 711 "$guests_folder"
  [ -e "$guest_dir" ] || make_guest "$guest_dir" "$2"
  exec 6>>"$guest_dir/lock"
  flock -n 6 || guest_is_running "$1"
  printf 'booted by process %s of %s at %s\n' "$$" "$top" "$(date -u +%FT%TZ)" >"$guest_dir/lock"
}

# check_guest_free NAME: fails, naming the run that holds it, when the guest NAME runs. Only a
# look: hold_guest holds it.
check_guest_free() {
  local lock
  lock=$(guest_dir_of "$1")/lock
  [ ! -e "$lock" ] || flock -n "$lock" true || guest_is_running "$1"
}

guest_is_running() {
  fail "the guest $1 is running already, $(cat "$(guest_dir_of "$1")/lock" 2>/dev/null || echo "booted by another run"): stop that run first"
}

# make_guest FOLDER ARCH: a new guest of ARCH over image_root.
make_guest() {
  local partial
  # Made aside and moved into place whole, so that a boot never finds half a guest; a boot that
  # made the same guest at the same time leaves its own aside.
  partial=$(mktemp -d "$1.partial.XXXXXX")
  mkdir "$partial"/{system,work,home,root}
  echo "$2" >"$partial/arch"
  echo "$image_root" >"$partial/image"
  chown -R "$guest_root_owner" "$partial"
  mv -T "$partial" "$1" 2>/dev/null || { rm -rf "$partial"; return 0; }
  echo "sandbox: made the guest ${1##*/} in $1, over ${image_root##*/}" >&2
}

# check_guest NAME ARCH: the guest's folder is whole, of ARCH, and its image is there; then holds
# that image (lock_image), in place of the one use_image held, if any.
check_guest() {
  local part recorded
  [ "$(stat -c '%u:%g %a' "$guest_dir")" = "$guest_root_owner 700" ] ||
    fail "the guest's folder $guest_dir is not guest root's alone (0700, $guest_root_owner): it is damaged; remove it to start anew"
  for part in arch image system work home root; do
    [ -e "$guest_dir/$part" ] ||
      fail "the guest's folder $guest_dir is damaged: it has no $part; tools/run.sh --reset makes its system anew (the home is kept)"
  done
  [ "$(cat "$guest_dir/arch")" = "$2" ] || fail "the guest $1 is an $(cat "$guest_dir/arch") guest, not $2: boot it with --arch $(cat "$guest_dir/arch"), or name another with --guest"
  recorded=$(cat "$guest_dir/image")
  [ "$recorded" = "${image_root:-}" ] || lock_image "$recorded" ||
    fail "the image that the guest $1 was made from, $recorded, is gone: tools/run.sh --reset makes its system anew from the current one (the home is kept)"
}

# check_free_space FOLDER: fails when the disk of FOLDER (or of its nearest existing parent) has
# less than guest_free_mb free.
check_free_space() {
  local folder=$1 free
  until [ -d "$folder" ]; do folder=$(dirname "$folder"); done
  free=$(df --output=avail -B1M "$folder" | tail -1 | tr -d ' ')
  [ "$free" -ge "$guest_free_mb" ] ||
    fail "the disk of $folder is full for the guest (${free} MB free, $guest_free_mb MB needed): free some space; nothing was changed"
}

# reset_guest ARCH: makes the held guest's system anew over the newest image of ARCH
# (image_root), keeping its home: what the guest installed and set up outside /home goes. Mends
# a damaged folder too, but for its owner and mode, which only its removal mends.
reset_guest() {
  rm -rf "$guest_dir/system" "$guest_dir/work"
  mkdir -p "$guest_dir"/{system,work,home,root}
  echo "$1" >"$guest_dir/arch"
  echo "$image_root" >"$guest_dir/image"
  chown "$guest_root_owner" "$guest_dir"/{system,work,home,root,arch,image}
}

# guest_images: the image roots that guests were made from, one a line: those of the machine's
# own guests and of the folder that KESTRY_GUESTS names.
guest_images() {
  cat /var/lib/kestry/guests/*/image "$guests_folder"/*/image 2>/dev/null || true
}

# sync_guest: what the guest wrote reaches the disk (its folder's file system).
sync_guest() {
  sync -f "$guest_dir/system" "$guest_dir/home"
}
