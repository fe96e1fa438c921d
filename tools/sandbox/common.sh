# shellcheck shell=bash
# Shared by the sandbox scripts: where things are, the set-up checks, and small helpers.
# Sourced with $top set to the repository's top folder.
sandbox_state=$top/build/sandbox
sandbox_image=$top/tools/sandbox/image
sandbox_tls=$top/build/sandbox-tls
# The sockets through which this machine's clients reach the guest's ports (see boot.sh).
sandbox_ports=$top/build/sandbox-ports
# What outlives a checkout on this machine: the guest images and the emulator they run under.
# KESTRY_IMAGE_CACHE sets another folder for the images, so that a test can start from an empty
# one; the emulator is the same for every image, and stays in the machine's cache.
kestry_cache=/var/cache/kestry
image_cache=$(realpath -m "${KESTRY_IMAGE_CACHE:-$kestry_cache/images}")

# The guest's ids 0-65535 are this machine's guest_ids and the 65535 after it, a range that belongs
# to no account here and that no account will be given: above the subordinate ranges that useradd
# hands out (SUB_UID_MAX of /etc/login.defs) and below 2^31, which some tools still take for
# negative. So guest root, and whatever account of the guest, is nobody on this machine: it owns
# nothing here and passes no check that the machine's root or accounts pass. The id just after the
# range, client_id, is as unowned, and is not the guest's: the X servers, RDP clients and viewers
# that the tools start for the guest run as it, beyond the reach of guest root's signals.
guest_ids=2000000000
guest_id_count=65536
client_id=$((guest_ids + guest_id_count))
guest_root_owner=$guest_ids:$guest_ids
guest_user_owner=$((guest_ids + 1500)):$((guest_ids + 1500))
. "$top/tools/sandbox/guests.sh"

# One clear line that says what to do, then out.
fail() {
  echo "sandbox: $*" >&2
  exit 1
}

# wait_for SECONDS MESSAGE COMMAND...: runs COMMAND every tenth of a second until it succeeds;
# fails with MESSAGE when SECONDS pass first.
wait_for() {
  local seconds=$1 message=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$message (waited ${seconds}s)"
    sleep 0.1
  done
}

# need_programs PROGRAM:PACKAGE...: each program is there, or the package that brings it is named.
need_programs() {
  local program
  for program in "$@"; do
    command -v "${program%%:*}" >/dev/null ||
      fail "${program%%:*} is missing: run tools/setup-debian.sh (or apt-get install ${program##*:})"
  done
}

# What the sandbox needs from the machine: the desktop's programs are the guest image's own.
check_setup() {
  [ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): the sandbox mounts file systems and switches accounts"
  need_programs bwrap:bubblewrap openssl:openssl mmdebstrap:mmdebstrap setpriv:util-linux nsenter:util-linux
  check_guest_ids
}

# The guest's ids and client_id are nobody's on this machine: no account or group has one, no
# subordinate range of /etc/subuid or /etc/subgid reaches them, and useradd hands out none of
# them. Otherwise whoever holds such an id would own the guest's files and processes.
check_guest_ids() {
  local first=$guest_ids last=$client_id file
  for file in /etc/passwd /etc/group; do
    ! awk -F: -v first="$first" -v last="$last" '$3 >= first && $3 <= last { found = 1 } END { exit !found }' "$file" ||
      fail "an entry of $file has an id from $first to $last, which the sandbox keeps for its guest"
  done
  for file in /etc/subuid /etc/subgid; do
    [ -f "$file" ] || continue
    ! awk -F: -v first="$first" -v last="$last" '$2 <= last && $2 + $3 > first { found = 1 } END { exit !found }' "$file" ||
      fail "a range of $file reaches the ids $first to $last, which the sandbox keeps for its guest"
  done
  local limit
  for limit in SUB_UID_MAX SUB_GID_MAX; do
    [ "$(awk -v key="$limit" '$1 == key { value = $2 } END { print value + 0 }' /etc/login.defs 2>/dev/null)" -lt "$first" ] ||
      fail "$limit of /etc/login.defs lets useradd hand out the ids from $first, which the sandbox keeps for its guest"
  done
}

# The capabilities of guest root, the supervisor's: what the desktop needs (see boot.sh), as
# setpriv names them.
guest_caps=(chown dac_override fowner kill setgid setuid net_bind_service)

# in_guest ACCOUNT COMMAND...: runs COMMAND in the running sandbox, in each of its namespaces, as
# the guest's ACCOUNT (a name of the guest's /etc/passwd) with its groups, its home and its
# login's PATH, no new privileges and no capability beyond the guest's own: root gets the
# supervisor's set, any other account none. So it opens paths as the guest's own processes do,
# with the guest's programs: a link that the guest made leads nowhere outside it.
in_guest() {
  nsenter --target "$(sandbox_pid)" --all /usr/bin/setpriv --reuid="$1" --regid="$1" --init-groups \
    --reset-env --bounding-set="-all$(printf ',+%s' "${guest_caps[@]}")" --inh-caps=-all \
    --no-new-privs -- "${@:2}"
}

# as_client COMMAND...: runs COMMAND as client_id, with no supplementary group, no capability and
# none to gain (no new privileges, an empty bounding set). It gets SIGTERM when the process that
# started it goes, however that goes: so a boot that is killed with SIGKILL, and can stop nothing,
# leaves none of its clients behind. (The kernel drops a parent-death signal that is set before a
# change of ids; setpriv sets it after.)
as_client=(setpriv --reuid="$client_id" --regid="$client_id" --clear-groups --inh-caps=-all
  --bounding-set=-all --no-new-privs --pdeathsig TERM --)

# The host app's stand-in (tools/host-app/), a JVM with libdorvane_jni.so and the app's own
# helper, both of the host build, run as the sandbox clients' id: it reads what the guest sends.
# Its services' options and sockets follow (see HostApp.java).
host_app_parts=("$top/build/host/host-bridge/libdorvane_jni.so" "$top/build/host/host-bridge/dorvane-jni.jar"
  "$top/build/host/tools/host-app/host-app.jar" "$top/build/host/tools/host-app/libhost_app_sockets.so")
host_app_command=("${as_client[@]}" java -XX:-UsePerfData -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -Xmx64m
  -Djava.library.path="$top/build/host/host-bridge:$top/build/host/tools/host-app"
  -cp "$top/build/host/host-bridge/dorvane-jni.jar:$top/build/host/tools/host-app/host-app.jar" HostApp)

# open_service_sockets FOLDER: opens the host app's printer and speech sockets in FOLDER (the
# guest's /dev/socket) to the guest's accounts that use them, and to no other: the printer's to
# guest root, which runs CUPS's backend, the speech's to the session user, who runs the screen
# reader. The library leaves their modes to the umask, and the app's id owns them.
open_service_sockets() {
  local socket owner
  for socket in printer speech; do
    [ -S "$1/$socket" ] || continue
    if [ "$socket" = printer ]; then owner=$guest_root_owner; else owner=$guest_user_owner; fi
    chown "$owner" "$1/$socket"
    chmod 600 "$1/$socket"
  done
}

# The files the image folder lays over the guest image's root, as relative paths, one a line (its
# mnt/ tree is copied into the state folder instead, at each boot).
image_files() {
  (cd "$sandbox_image" && find . -type f ! -path './mnt/*' | sed 's|^\./||' | LC_ALL=C sort)
}

# An image is built again once it is image_days old, for Debian's security updates: the versions
# of its packages are not part of its key.
image_days=14

# use_image ARCH [--refresh]: makes sure that an image of ARCH with this checkout's inputs is
# there and younger than image_days, building one when not, and with --refresh in any case
# (tools/sandbox/image.sh tells how the images are kept); then holds its lock, shared, on
# descriptor 7, for as long as this shell keeps that descriptor open, and sets image_root to the
# image's root folder. No build removes an image whose lock someone holds, and use_image holds it
# before it hands the root over: a script that uses the root itself (binds it, runs its programs)
# calls use_image, and keeps descriptor 7 from whatever it starts that may outlive it (7>&-).
use_image() {
  local arch=$1 refresh=${2:-} key root build_lock
  [ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): the guest images are kept by the machine's root"
  key=$("$top/tools/sandbox/build-image.sh" --key "$arch") || fail "the inputs of the $arch image could not be read"
  # The images are the guest's: their folder belongs to guest root, which binds them, and no
  # account of this machine may enter it (a set-id program of an image is set to one of the
  # guest's ids).
  mkdir -p "$image_cache"
  chown "$guest_root_owner" "$image_cache"
  chmod 700 "$image_cache"
  if [ -z "$refresh" ] && hold_image "$arch-$key"; then return 0; fi
  # One build of an architecture at a time; a second caller waits, then finds the image built.
  exec {build_lock}>"$image_cache/$arch.lock"
  flock "$build_lock"
  if [ -n "$refresh" ] || ! hold_image "$arch-$key"; then
    # No build of the architecture runs now: a half-built image is what a crash of the machine
    # or a SIGKILL of the build itself left behind.
    rm -rf "$image_cache/$arch"-*.partial
    if [ -n "$refresh" ]; then
      echo "image: building the $arch guest image again, as asked (--refresh)" >&2
    elif [ -n "$image_age" ]; then
      echo "image: the $arch guest image was built $image_age days ago: building it again, with Debian's updates since (security fixes, Firefox ESR's among them)" >&2
    else
      echo "image: building the $arch guest image (mmdebstrap, a few minutes; kept in $image_cache/)" >&2
    fi
    # A name of its own, with the time of the build: an older image of the same inputs stays
    # beside it as long as someone uses it.
    root=$image_cache/$arch-$key-$(date -u +%Y%m%dT%H%M%SZ)
    # Waited for with wait, which a signal interrupts: a boot stopped while it builds ends at
    # once, and the build with it.
    "${with_caller[@]}" "$top/tools/sandbox/build-image.sh" "$arch" "$root" 7>&- {build_lock}>&- &
    wait "$!" || fail "the $arch image was not built (the messages above tell why)"
    # Held before the build lock goes: no other build can remove it first.
    lock_image "$root"
    evict_images "$arch" "$key"
  fi
  exec {build_lock}>&-
}

# with_caller COMMAND...: runs COMMAND for as long as the shell that starts it runs, and stops it
# when that shell goes first, however it goes (tools/sandbox/with-caller.sh). An array, like
# as_client, so that the shell's own child is setpriv, whose parent is the shell itself.
with_caller=(setpriv --pdeathsig TERM -- "$top/tools/sandbox/with-caller.sh")

# hold_image NAME: takes the newest image NAME-STAMP (lock_image), when it is younger than
# image_days. Otherwise fails, holding nothing, with image_age set to the newest one's age in days
# when there is one.
hold_image() {
  local image built
  image_age=""
  while image=$(newest_image "$1") && [ -n "$image" ]; do
    # Gone since the look: a build removed it. The newest of the others, then.
    built=$(stat -c %Y "$image" 2>/dev/null) || continue
    image_age=$((($(date +%s) - built) / 86400))
    [ "$image_age" -lt "$image_days" ] || return 1
    if lock_image "$image"; then return 0; fi
    image_age=""
  done
  return 1
}

# newest_image NAME: the root of the newest complete image NAME-STAMP, or nothing. The stamps are
# times, which sort as their names do.
newest_image() {
  local image newest=""
  for image in "$image_cache/$1"-*; do
    [ ! -d "$image" ] || [[ $image == *.partial ]] || newest=$image
  done
  echo "$newest"
}

# lock_image ROOT: holds the lock of the image ROOT, shared, on descriptor 7, and sets image_root;
# fails, holding nothing, when ROOT is not there once the lock is held (a build removed it just
# before; its name never comes back, and the lock file goes too). The lock file's time says when
# the image was last taken (see evict_images).
lock_image() {
  exec 7>>"$1.lock"
  flock -s 7
  if [ ! -d "$1" ]; then
    exec 7>&-
    rm -f "$1.lock"
    return 1
  fi
  touch "$1.lock"
  image_root=$1
}

# evict_images ARCH KEY: removes the images of ARCH but image_root that nobody holds and no guest
# was made from (guest_images: its system lies over that image): a user holds
# the image's lock shared, and this takes it exclusively, without waiting. An older image of KEY,
# which image_root replaces for every checkout with these inputs, goes as soon as nobody holds it;
# one of other inputs may be another checkout's, which holds none between two of its boots (a test
# run's) and would build it again at the next: it stays for a day after it was last taken.
evict_images() {
  local image lock
  for image in "$image_cache/$1"-*; do
    [ -d "$image" ] && [ "$image" != "$image_root" ] || continue
    ! guest_images | grep -qxF "$image" || continue
    case ${image##*/} in
      "$1-$2"-*) ;;
      *) [ -z "$(find "$image.lock" -mmin -1440 2>/dev/null)" ] || continue ;;
    esac
    exec {lock}>>"$image.lock"
    if flock -n "$lock"; then
      rm -rf "$image" "$image.lock"
      echo "image: removed ${image##*/}, which nothing uses any more" >&2
    fi
    exec {lock}>&-
  done
}

# preset_of ARCH: the build configuration whose programs run on Debian's architecture ARCH.
preset_of() {
  case $1 in
    amd64) echo host ;;
    arm64) echo aarch64 ;;
    *) fail "the guest runs on amd64 or arm64, not $1" ;;
  esac
}

# qemu_static ARCH: prints the path of a static qemu-user for Debian's architecture ARCH, with
# Debian's binfmt registration line for it beside it (PATH.conf). Both come from the
# qemu-user-static package, unpacked into the machine's cache rather than installed: installed,
# the package registers its handlers in the machine's own binfmt_misc (systemd applies its
# binfmt.d files at once, and again at every boot), and this machine's handlers stay as they were.
qemu_static() {
  local qemu_arch
  case $1 in
    arm64) qemu_arch=aarch64 ;;
    *) fail "no emulator is known for the architecture $1" ;;
  esac
  local emulator=$kestry_cache/qemu/qemu-$qemu_arch-static
  if [ ! -x "$emulator" ] || [ ! -s "$emulator.conf" ]; then
    need_programs apt-get:apt dpkg-deb:dpkg
    mkdir -p "$kestry_cache/qemu"
    local unpack
    unpack=$(mktemp -d "$kestry_cache/qemu/unpack.XXXXXX")
    # apt-get downloads as its own unprivileged account, into a folder that account may write.
    chown _apt "$unpack" 2>/dev/null || true
    (cd "$unpack" && apt-get download -qq qemu-user-static) >&2 &&
      dpkg-deb --fsys-tarfile "$unpack"/qemu-user-static_*.deb |
      tar -x -C "$unpack" "./usr/bin/qemu-$qemu_arch-static" "./usr/lib/binfmt.d/qemu-$qemu_arch.conf" ||
      { rm -rf "$unpack"; fail "could not fetch qemu-user-static with apt-get download: run apt-get update, then try again"; }
    mv "$unpack/usr/lib/binfmt.d/qemu-$qemu_arch.conf" "$emulator.conf"
    mv "$unpack/usr/bin/qemu-$qemu_arch-static" "$emulator"
    rm -rf "$unpack"
  fi
  echo "$emulator"
}

# unshare_mapped MAP COMMAND...: replaces this shell by COMMAND, run as the first process of a user
# namespace and a mount namespace of its own once MAP ("FIRST-INSIDE FIRST-OUTSIDE COUNT") is the
# namespace's uid and gid map. A process outside writes the maps, since a namespace cannot map
# itself more ids than its owner's one. COMMAND finds no child that it did not start, and starts
# after the maps with every capability in the namespace: the exec that waits for them, made while
# this shell's ids are no ids inside, keeps them. As root.
unshare_mapped() {
  local map=$1
  shift
  # A pipe on which the helper below says that the maps are written. The process that made it is
  # waited for, as the helper is let go of.
  exec {ready}<> <(:)
  wait "$!"
  local outside
  outside=$(readlink /proc/self/ns/user)
  (
    (
      deadline=$((SECONDS + 10))
      until [ "$(readlink "/proc/$$/ns/user" 2>/dev/null)" != "$outside" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { kill -TERM $$; fail "the user namespace was not made"; }
        sleep 0.01
      done
      echo "$map" >"/proc/$$/uid_map"
      echo "$map" >"/proc/$$/gid_map"
      echo >&"$ready"
    ) &
  )
  # The bash that waits may start while the maps are being written, and see its real and effective
  # ids differ for a moment: privileged mode (-p) keeps it from taking itself for a set-id program
  # and dropping to ids that the namespace does not have yet.
  # shellcheck disable=SC2016 # expanded by the inner bash
  exec unshare --user --mount --propagation private --keep-caps -- \
    bash -p -c 'fd=$1 && read -r -u "$fd" _ && exec {fd}<&- && exec "${@:2}"' - "$ready" "$@"
}

# register_emulator EMULATOR: mounts a binfmt_misc of this user namespace's own, whose handlers
# serve the processes of this namespace and of those below it and go with it, and registers
# EMULATOR there (see qemu_static) with Debian's own line for it and the flags F and C. F: the
# kernel opens the emulator now, from this machine's file system, so a root that a process changes
# to later need not contain it. C: an emulated program runs with the ids its own file gives, as a
# native one does, so that the guest's set-user-id programs (sudo) work under qemu too. The
# machine's binfmt_misc stays as it was. As root of a user namespace made by unshare_mapped.
register_emulator() {
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    fail "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)"
  local name type offset magic mask flags
  IFS=: read -r _ name type offset magic mask _ flags <"$1.conf"
  printf '%s' ":$name:$type:$offset:$magic:$mask:$1:${flags//[FC]/}FC" >/proc/sys/fs/binfmt_misc/register
}

# The program that writes the guest's seccomp filters (tools/sandbox-filter/), and the one that
# enters the guest's root under them (tools/sandbox-enter/), of the host build.
sandbox_filter=$top/build/host/tools/sandbox-filter/sandbox-filter
sandbox_enter=$top/build/host/tools/sandbox-enter/sandbox-enter

# open_filter NAME: opens the program of the seccomp filter NAME (classic BPF, as sandbox-enter's
# --seccomp-fd reads it) on a descriptor of its own, and adds the descriptor to filter_fds.
# The program is written out first, so that a filter that cannot be made stops the boot here
# rather than leaving sandbox-enter a program cut short.
open_filter() {
  local program fd
  program=$(mktemp)
  "$sandbox_filter" "$1" >"$program" || { rm -f "$program"; fail "$sandbox_filter could not write the filter $1"; }
  exec {fd}<"$program"
  rm "$program"
  filter_fds+=("$fd")
}

# Weston's RDP back end needs a TLS key pair. It is made once per checkout, kept under build/ and
# never committed; only the session user, who runs Weston, can read the key: on this machine
# that is an id of the guest's range, which no account has.
make_tls_pair() {
  if [ ! -s "$sandbox_tls/tls.key" ] || [ ! -s "$sandbox_tls/tls.crt" ]; then
    mkdir -p "$sandbox_tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=kestry-guest \
      -keyout "$sandbox_tls/tls.key" -out "$sandbox_tls/tls.crt" 2>/dev/null ||
      fail "openssl could not make the RDP key pair in $sandbox_tls"
  fi
  chown "$guest_user_owner" "$sandbox_tls/tls.key"
  chmod 600 "$sandbox_tls/tls.key"
}

# A fresh state folder: every writable place of the guest's run but its own root and home, which
# last (tools/sandbox/guests.sh), the image's /mnt/kestry tree copied in.
# It is the guest's: guest root owns every folder, so that root inside may write them, and the folder
# itself is closed to every account of this machine (the shell-command service runs any command it
# is sent; and what the guest makes there, set-id programs included, is nobody's here).
lay_out_state() {
  rm -rf "$sandbox_state"
  mkdir -m 700 "$sandbox_state"
  mkdir -p "$sandbox_state"/{tmp,mnt/kestry/log,dev/socket,run/dbus,run/cups} \
    "$sandbox_state"/var/{spool,cache,log}/cups
  [ ! -d "$sandbox_image/mnt/kestry" ] || cp -a "$sandbox_image/mnt/kestry/." "$sandbox_state/mnt/kestry/"
  chown -R "$guest_root_owner" "$sandbox_state"
  chmod 1777 "$sandbox_state/tmp"
  # The tree is the session user's: its services write their logs there, and logrotate, which
  # runs as that user, rotates them and keeps its state beside its configuration.
  chown -R "$guest_user_owner" "$sandbox_state/mnt/kestry"
  # The log daemon's folder is this machine's side, as on the tablet: the log reader, which runs
  # as the sandbox clients' id, binds its socket there, and the guest may only connect to it.
  chown "$client_id:$client_id" "$sandbox_state/dev/socket"
  # CUPS checks that its folders belong to its group (lp, 7) and are not open to everyone.
  chgrp "$((guest_ids + 7))" "$sandbox_state"/var/spool/cups "$sandbox_state"/var/cache/cups
  chmod 710 "$sandbox_state/var/spool/cups"
  chmod 770 "$sandbox_state/var/cache/cups"
}

# The options of every socat that relays the guest's ports: a frame of a full-screen change is
# 8 MB in plain bitmaps, which socat's own 8 KiB buffer moved in a thousand reads and writes per
# relay: 8 ms more before a click's repaint reached the viewer.
relay_options=(-b 262144)

# listening_sockets PORT: the inodes of the sockets that listen on that TCP port, one a line, in
# the network of the calling process.
listening_sockets() {
  awk -v port=":$(printf %04X "$1")" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
    /proc/net/tcp /proc/net/tcp6
}

# port_is_taken PORT: something on this machine listens on that TCP port.
port_is_taken() {
  [ -n "$(listening_sockets "$1")" ]
}

# listens_on PID PORT: process PID itself holds a socket that listens on that TCP port.
listens_on() {
  local inode
  for inode in $(listening_sockets "$2"); do
    [ -z "$(find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] || return 0
  done
  return 1
}

# wait_for_rdp PID SECONDS [PORT]: waits until Weston, reached at 127.0.0.1:PORT (3389: its own)
# in the network of process PID, answers an RDP connection request (an X.224 request that offers
# TLS) with a TPKT, whose first byte is 3. One bash inside that network tries every 20 ms, so no
# time goes to starting a program per try.
wait_for_rdp() {
  nsenter --net="/proc/$1/ns/net" bash -c '
    deadline=$((SECONDS + $1))
    request="\x03\x00\x00\x13\x0e\xe0\x00\x00\x00\x00\x00\x01\x00\x08\x00\x03\x00\x00\x00"
    until { exec 3<>"/dev/tcp/127.0.0.1/$2"; } 2>/dev/null && printf "$request" >&3 &&
      IFS= read -r -n 1 -t 5 -u 3 byte && [ "$byte" = $'"'"'\x03'"'"' ]; do
      exec 3>&-
      [ "$SECONDS" -lt "$deadline" ] || exit 1
      sleep 0.02
    done' wait_for_rdp "$2" "${3:-3389}" ||
    fail "Weston did not answer RDP at port ${3:-3389} within $2 s: its log is build/sandbox/mnt/kestry/log/weston.log"
}

# The process id, as this machine sees it, of the sandbox's first process; empty when no sandbox
# of this checkout runs. boot.sh's lock says whether one does: boot.sh holds it as long as it runs,
# and only that long. sandbox.json does not, alone: a boot that was killed leaves it behind, naming
# a process id that another process may have by now.
sandbox_pid() {
  [ -e "$top/build/sandbox.lock" ] && ! flock -n "$top/build/sandbox.lock" true || return 0
  local pid
  pid=$(sed -n 's/.*"child-pid": *\([0-9]*\).*/\1/p' "$sandbox_state/sandbox.json" 2>/dev/null)
  [ -z "$pid" ] || [ ! -e "/proc/$pid/ns/net" ] || echo "$pid"
}

sandbox_started() {
  [ -n "$(sandbox_pid)" ]
}

# boot_in_background [BOOT OPTIONS...]: boots the sandbox behind the calling script, which stops it
# when it exits, and returns once Weston answers RDP. With sandbox_log set, the sandbox's output
# (its lines and the supervisor's log) goes to that file instead of the terminal.
boot_in_background() {
  if [ -n "${sandbox_log:-}" ]; then
    "$top/tools/sandbox/boot.sh" "$@" >"$sandbox_log" 2>&1 &
  else
    "$top/tools/sandbox/boot.sh" "$@" &
  fi
  sandbox_boot=$!
  # The boot script ends by the signal; the caller's own status stays the script's.
  trap 'kill "$sandbox_boot" 2>/dev/null; wait "$sandbox_boot" 2>/dev/null || true' EXIT
  wait_for 30 "the sandbox did not start" background_boot_started
  wait_for_rdp "$(sandbox_pid)" 60
}

background_boot_started() {
  if ! kill -0 "$sandbox_boot" 2>/dev/null; then
    # The sandbox has said why, on the terminal or in its log.
    [ -z "${sandbox_log:-}" ] || fail "the sandbox did not boot: $(tail -n 1 "$sandbox_log") (its output: $sandbox_log)"
    exit 1
  fi
  sandbox_started
}
