#!/usr/bin/env bash
# Boots the guest desktop in a sandbox and prints the supervisor's log live until the sandbox ends.
#
# The guest lasts: a folder of the machine's (tools/sandbox/guests.sh; --guest NAME picks one,
# default the architecture's name) holds what it changed of its root, laid over the cached image
# it was made from (tools/sandbox/image.sh) as an overlay, and its home. The guest sees none of
# this machine's files. The image folder's files (tools/sandbox/image/) are bound over its root at
# each boot, and the accounts of the image folder merged into the guest's own
# (tools/sandbox/settle-guest.sh), so that an old guest gets the checkout's fixes; what the
# desktop writes for one run (/tmp, the supervisor's logs, the sockets) lives in build/sandbox/,
# made anew at each boot. tools/sandbox/guest-root.sh lays out the mounts in private mount,
# process-id, network, IPC and host-name namespaces, inside a user namespace of the sandbox's own
# (tools/sandbox/userns.sh), where an arm64 guest runs under qemu-user. kestrymgr is the
# sandbox's first program, without "no new privileges", so that the guest's own set-user-id
# programs (sudo) work, for guest root and its capabilities at most. The log reader runs outside
# and binds the state folder's dev/socket/logdw, which the guest sees as "/dev/socket/logdw".
#
# The guest reaches the network through slirp4netns, user-mode networking
# (tools/sandbox/guest-network.sh): its connections are this machine's, made by slirp4netns, and
# none reaches this machine's loopback. --no-network leaves it out: the guest then has its own
# loopback alone.
#
# Ctrl-C, SIGTERM or the supervisor's end stops everything: the supervisor gets SIGTERM first and
# ends the desktop's programs as it does (SIGTERM, SIGKILL 10 s later), then the kernel ends
# whatever is left of the sandbox's pid namespace, its mounts go with its mount namespace, and the
# guest's files are synced before the boot returns. A boot killed with SIGKILL, which leaves this
# script no time to stop anything, leaves nothing running either: the sandbox, the host app, the
# log reader, the relays and the forwarders each get a signal from the kernel when it goes (a
# parent-death signal, SIGKILL for the sandbox, SIGTERM for the others), and its locks go with it;
# the guest loses what it had not written.
#
# The guest's ports, Weston's 3389 and the sound server's 4714 in the sandbox's private network,
# are reached from this machine through a relay's socket each in build/sandbox-ports/. With
# --rdp-port N, socat forwards 127.0.0.1:N on this machine to Weston's, so that a person's own RDP
# client can connect; with --audio-port N, 127.0.0.1:N to the sound server's stream of what the
# desktop plays. A port that the forwarder cannot bind ends the boot, before anything else starts.
#
# As on the tablet, the guest's System V shared memory is the host app's: a stand-in of that app
# (tools/host-app/), a JVM that loads libdorvane_jni.so, serves it on dev/socket/ashmem2 beside the
# log daemon's socket, and /etc/ld.so.preload loads the guest-side shim (tools/shm-guest/), built
# for the guest's architecture, into every guest program. The host app starts before the sandbox
# and ends after it. With --kernel-shm the guest keeps the kernel's System V memory and no host
# app runs: for comparison, or on a machine without Java.
#
# The guest runs under seccomp filters (tools/sandbox-filter/ writes them): an emulated guest under
# one that stands in for what qemu-user gets wrong, and, unless --kernel-shm, one that turns the
# kernel's System V shared memory off (shmget, shmat, shmdt and shmctl fail with ENOSYS, as on a
# kernel without it), so that nothing reaches it past the shim.
#
# The host app serves the guest's printer and speech too, on dev/socket/printer and
# dev/socket/speech, each open to the one guest account that uses it. It stores each printed job
# as a PDF file in build/printed/ (or --print-dir DIR), and writes the screen reader's speech
# into --speech-file FILE.wav; without that it plays it on the sound server of the person who
# booted with sudo, when they have one, or else shows each utterance, unheard.
#
# Usage: tools/sandbox/boot.sh [--arch amd64|arm64] [--guest NAME] [--no-network] [--rdp-port N]
#          [--audio-port N] [--kernel-shm] [--print-dir DIR] [--speech-file FILE.wav] [KESTRYMGR]
#   (default: this machine's architecture, and the kestrymgr of its build: the host build's for
#   amd64, the aarch64 build's for arm64)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"
. "$top/tools/sandbox/guest-network.sh"

rdp_port=""
audio_port=""
arch=$(dpkg --print-architecture)
kernel_shm=no
guest_name=""
network=yes
print_dir=$top/build/printed
speech_file=""
# The forwarders run without privileges: the ports below the first unprivileged one are not theirs.
first_port=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)
[ "$first_port" -ge 1 ] || first_port=1
while [ $# -gt 0 ]; do
  case $1 in
    --rdp-port | --audio-port)
      [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge "$first_port" ] && [ "$2" -le 65535 ] ||
        fail "$1 takes a port number from $first_port to 65535 (the forwarders run without privileges)"
      if [ "$1" = --rdp-port ]; then rdp_port=$2; else audio_port=$2; fi
      shift 2
      ;;
    --arch | --guest)
      [ $# -ge 2 ] || fail "$1 takes $(if [ "$1" = --arch ]; then echo amd64 or arm64; else echo "a guest's name"; fi)"
      if [ "$1" = --arch ]; then arch=$2; else guest_name=$2; fi
      shift 2
      ;;
    --kernel-shm | --no-network)
      if [ "$1" = --kernel-shm ]; then kernel_shm=yes; else network=no; fi
      shift
      ;;
    --print-dir | --speech-file)
      [ -n "${2:-}" ] || fail "$1 takes a path"
      if [ "$1" = --print-dir ]; then print_dir=$(realpath -m "$2"); else speech_file=$(realpath -m "$2"); fi
      shift 2
      ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || fail "usage: $0 [--arch amd64|arm64] [--guest NAME] [--no-network] [--rdp-port N] [--audio-port N] [--kernel-shm] [--print-dir DIR] [--speech-file FILE.wav] [KESTRYMGR]"
preset=$(preset_of "$arch")
guest_name=${guest_name:-$arch}
guest_dir_of "$guest_name" >/dev/null
kestrymgr=$(realpath -m "${1:-$top/build/$preset/kestrymgr/kestrymgr}")
logcat=$top/build/host/tools/logcat/logcat
# The seccomp filters of the guest, by their names in tools/sandbox-filter/.
filters=()
[ "$arch" = "$(dpkg --print-architecture)" ] || filters+=(emulation)
[ "$kernel_shm" = yes ] || filters+=(no-sysv-shm)

check_setup
[ -x "$kestrymgr" ] ||
  fail "$kestrymgr is not built: run cmake --preset $preset && cmake --build build/$preset --target kestrymgr"
[ -x "$logcat" ] || fail "the log reader is not built: run cmake --build build/host --target logcat"
[ -x "$sandbox_enter" ] || fail "sandbox-enter is not built: run cmake --build build/host --target sandbox-enter"
[ "$network" = no ] || need_programs slirp4netns:slirp4netns
shim=$top/build/$preset/tools/shm-guest/libkestry_shm_shim.so
guest_shim=()
if [ "$kernel_shm" = no ]; then
  guest_shim=("$shim")
  need_programs java:openjdk-17-jdk-headless espeak-ng:espeak-ng pdfinfo:poppler-utils
  for built in "${host_app_parts[@]}" "$shim"; do
    [ -e "$built" ] || fail "$built is not built: run cmake --build build/host --target dorvane_jni host_app kestry_shm_shim$(
      [ "$preset" = host ] || echo " and cmake --build build/$preset --target kestry_shm_shim"), or boot with --kernel-shm"
  done
fi
[ ${#filters[@]} -eq 0 ] || [ -x "$sandbox_filter" ] ||
  fail "the seccomp filters are not built: run cmake --build build/host --target sandbox-filter"
# One sandbox per checkout: the state folder and the lock are this checkout's. The lock is held
# on descriptor 9, the guest's (hold_guest) on 6, and the image's (shared, so that no build
# removes an image in use; use_image takes it) on 7. All stay with this script: every program it
# starts gets them closed (6>&- 7>&- 9>&-), or the guest would hold an open file of this machine,
# and a stray process would keep the checkout or the guest locked. A look whether a sandbox runs
# (sandbox_pid in common.sh) takes the lock for a moment: a boot waits that long. A running guest
# is said first, naming its run, whichever checkout booted it.
check_guest_free "$guest_name"
mkdir -p "$top/build"
exec 9>"$top/build/sandbox.lock"
flock -w 1 9 || fail "a sandbox of this checkout is running already: stop it first (Ctrl-C in its terminal)"
# A boot that was killed leaves its sandbox.json behind: gone at once, so that no look takes the
# process id it names for this boot's sandbox.
rm -f "$sandbox_state/sandbox.json"
need_programs socat:socat

pids=()
host_app=""

# prepare_host_output: the print folder, made when it is not there, and the speech file, made
# empty, both for the host app's id, which writes them; sets sound to the app's option for it.
prepare_host_output() {
  if [ ! -d "$print_dir" ]; then
    mkdir -p "$print_dir"
    chown "$client_id:$client_id" "$print_dir"
  fi
  setpriv --reuid="$client_id" --regid="$client_id" --clear-groups test -w "$print_dir" -a -x "$print_dir" ||
    fail "the host app, which runs as id $client_id, cannot write $print_dir: open it to that id (chown $client_id) or choose another with --print-dir"
  if [ -n "$speech_file" ]; then
    { : >"$speech_file" && chown "$client_id:$client_id" "$speech_file"; } 2>/dev/null ||
      fail "the speech file $speech_file cannot be made: its folder must be there and writable"
    sound=(--speech-file "$speech_file")
  elif [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ -S "/run/user/$SUDO_UID/pulse/native" ]; then
    start_speech_player
  fi
}

# start_speech_player: the speech goes to the sound server of the person who booted with sudo,
# through a player that runs as that person (pacat, on the server that PulseAudio or PipeWire
# serves in their runtime folder), one run of it for each connection to its socket in
# build/sandbox-sound/. The folder is the person's, with the host app's group, so that the app
# may connect and no other account may.
start_speech_player() {
  need_programs pacat:pulseaudio-utils
  local folder=$top/build/sandbox-sound
  rm -rf "$folder"
  mkdir -m 2750 "$folder"
  chown "$SUDO_UID:$client_id" "$folder"
  setpriv --reuid="$SUDO_UID" --regid="${SUDO_GID:-$SUDO_UID}" --init-groups --inh-caps=-all --bounding-set=-all \
    --no-new-privs --pdeathsig TERM -- env XDG_RUNTIME_DIR="/run/user/$SUDO_UID" \
    socat UNIX-LISTEN:"$folder/speech",fork,mode=660 \
    EXEC:"pacat --raw --format=s16le --rate=22050 --channels=1 --latency-msec=50 --client-name=kestry-speech" 6>&- 7>&- 9>&- &
  pids+=($!)
  wait_for 10 "the speech player did not listen" test -S "$folder/speech"
  sound=(--speech-player "$folder/speech")
  echo "sandbox: the screen reader speaks on your sound server" >&2
}
stop_all() {
  local status=$?
  trap - EXIT INT TERM
  local guest
  guest=$(sandbox_pid)
  # The supervisor first, which ends the desktop's programs with SIGTERM and waits for them (10 s,
  # then SIGKILL, 5 s more); when it has gone, the kernel ends the rest of its pid namespace. One
  # that has not ended 20 s later gets SIGKILL.
  if [ -n "$guest" ]; then
    kill -TERM "$guest" 2>/dev/null || true
    local deadline=$((SECONDS + 20))
    while [ -e "/proc/$guest/ns" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  fi
  # Processes started here, by their ids. The process that waits for the sandbox passes no signal
  # on: SIGKILL, which it answers with SIGKILL to whatever is left of the sandbox.
  [ -z "${sandbox_boot:-}" ] || kill -KILL "$sandbox_boot" 2>/dev/null || true
  # (Not a bare wait: that would wait for an image build too, which ends by itself once this
  # script has gone, see with_caller.)
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ ${#pids[@]} = 0 ] || wait "${pids[@]}" 2>/dev/null || true
  # What the guest wrote reaches the disk before the run returns.
  [ -z "$guest" ] || sync_guest
  # The host app outlives its guest, as on the tablet: it stops its server and removes its socket.
  if [ -n "$host_app" ]; then
    kill "$host_app" 2>/dev/null || true
    wait "$host_app" 2>/dev/null || true
  fi
  rm -rf "$sandbox_state/sandbox.json" "$sandbox_ports" "$top/build/sandbox-sound"
  # A failure's message stays the last line: those who boot in the background show that line alone.
  [ "$status" = 1 ] || echo "sandbox: stopped; nothing of it runs any more" >&2
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# forward LOCAL-PORT GUEST-PORT OPTION: each connection to 127.0.0.1:LOCAL-PORT goes to the guest's
# port through its relay (made once the sandbox runs; a connection before is closed at once). Only
# this machine's loopback listens: neither Weston nor the sound server asks for a password. The
# forwarder's bind is the check that the port is free, as no look beforehand can be: another
# program may take the port in between, and a socket that is bound without listening shows in no
# list of listeners. So the boot goes on once the forwarder listens, and fails, naming OPTION, when
# it has ended instead (socat says why on the line before). Bound before the image and the guest,
# so that the news comes at once; after the lock, since a running sandbox's own forwarder holds
# its port, and that sandbox is the news then.
forward() {
  "${as_client[@]}" socat "${relay_options[@]}" TCP-LISTEN:"$1",bind=127.0.0.1,reuseaddr,fork,nodelay UNIX-CONNECT:"$sandbox_ports/$2" 6>&- 7>&- 9>&- &
  local forwarder=$!
  pids+=("$forwarder")
  wait_for 10 "the forwarder of port $1 did not listen" forwarder_listens "$forwarder" "$1" "$3"
}
forwarder_listens() {
  kill -0 "$1" 2>/dev/null ||
    fail "port $2 is taken on this machine: stop what listens there, or choose another with $3 N"
  listens_on "$1" "$2"
}
[ -z "$rdp_port" ] || forward "$rdp_port" 3389 --rdp-port
[ -z "$audio_port" ] || forward "$audio_port" 4714 --audio-port

# A new guest is made over the newest image, which use_image builds when there is none or it is
# old (a build that it starts keeps neither lock); a guest that is there lies over the image it
# was made from, and takes Debian's updates itself (apt-get upgrade).
[ -e "$(guest_dir_of "$guest_name")" ] || use_image "$arch" 9>&-
hold_guest "$guest_name" "$arch"
check_guest "$guest_name" "$arch"

make_tls_pair
lay_out_state
# The sandbox is laid out as guest root, nobody here: what it binds from the checkout must be open
# to others.
for source in "$image_root" "$guest_dir/system" "$kestrymgr" "$sandbox_image/etc/passwd" "$sandbox_tls/tls.crt" \
  "$sandbox_state/tmp" "${guest_shim[@]}"; do
  setpriv --reuid="$guest_ids" --regid="$guest_ids" --clear-groups test -r "$source" ||
    fail "the guest cannot reach $source: open the checkout's folders to other accounts (chmod o+x; a home at 0700 is closed) or move it"
done

# The log reader binds its socket before the supervisor's first record can be sent. It is given
# a relative path so that a deep checkout does not run into the 107-byte limit of socket paths.
# It reads what the guest sends, so it runs as the sandbox clients' id, without capabilities. It
# has a session of its own, so that Ctrl-C reaches it only through stop_all, once the supervisor
# has logged the desktop's stop.
(cd "$sandbox_state/dev/socket" && exec setsid "${as_client[@]}" "$logcat" logdw) 6>&- 7>&- 9>&- &
pids+=($!)
wait_for 10 "the log reader did not bind its socket" test -S "$sandbox_state/dev/socket/logdw"

# The host app serves the guest's System V memory before the guest's first program runs, and its
# printer and speech beside it (dev/socket/printer, dev/socket/speech). It reads what the guest
# sends, so it runs as the sandbox clients' id too; its records, and a line for each job printed
# and each utterance spoken, show here marked "host:". It says "ready" once its sockets listen.
# It has a session of its own, so that Ctrl-C reaches it only through stop_all, once the guest
# has gone. It stores the jobs in the print folder and writes the speech into the speech file,
# which are made here for it; or it says that the speech is not heard.
if [ "$kernel_shm" = no ]; then
  sound=()
  prepare_host_output
  exec {host_app_says}< <(
    cd "$sandbox_state/dev/socket" &&
      exec setsid bash -c 'exec "$@" 2> >(exec sed -u "s/^/host: /" >&2)' host-app \
        "${host_app_command[@]}" ashmem2 --printer printer --print-dir "$print_dir" --speech speech "${sound[@]}" \
        6>&- 7>&- 9>&-
  )
  host_app=$!
  IFS= read -r -t 60 -u "$host_app_says" said || true
  exec {host_app_says}<&-
  [ "${said:-}" = ready ] || fail "the host app did not start its services (its lines above say why)"
  open_service_sockets "$sandbox_state/dev/socket"
  echo "sandbox: what the guest prints lands in $print_dir/" >&2
fi

# The guest's root is its own system over the image it was made from, with the image folder's
# files over it, but for the accounts, which settle-guest.sh merges into the guest's own; beside
# them, under /run/host: the real Weston (the guest's own, which its upgrades replace) for the
# image folder's Weston wrapper, the TLS pair, the supervisor and that merging. Writable, but for
# the guest's root: its home, and the state folder's /tmp, /mnt/kestry, /dev/socket, /run/dbus and
# CUPS's spool, cache and log folders. /var/run is a link to /run, whose tmpfs is the guest's own.
# /dev/shm is a tmpfs open to all, sticky, as on any Linux system: POSIX shared memory and named
# semaphores live there (Python's multiprocessing locks, Chromium-based programs). /proc/sys is
# read-only. Every bind of this machine's folders is nosuid and nodev (guest-root.sh).
guest_root=$guest_dir/root
guest=(
  --overlay "$image_root" "$guest_dir/system" "$guest_dir/work"
  --dev /dev
  --perms 1777 --tmpfs /dev/shm
  --proc /proc
  --remount-ro /proc/sys
  --tmpfs /run
  --tmpfs /mnt
  --dir /run/host
  --ro-bind "$guest_root/usr/bin/weston" /run/host/weston
  --ro-bind "$sandbox_tls" /run/host/rdp-tls
  --ro-bind "$kestrymgr" /run/host/kestrymgr
  --ro-bind "$top/tools/sandbox/settle-guest.sh" /run/host/settle-guest
  --dir /run/host/accounts
  --ro-bind "$sandbox_image/etc/passwd" /run/host/accounts/passwd
  --ro-bind "$sandbox_image/etc/group" /run/host/accounts/group
)
while IFS= read -r file; do
  case $file in
    etc/passwd | etc/group) continue ;;
    # With the kernel's System V memory the guest preloads nothing: the image's own empty list stays.
    etc/ld.so.preload) [ "$kernel_shm" = no ] || continue ;;
  esac
  guest+=(--ro-bind "$sandbox_image/$file" "/$file")
done < <(image_files)
guest+=(
  --bind "$sandbox_state/tmp" /tmp
  --bind "$guest_dir/home" /home
  --bind "$sandbox_state/mnt/kestry" /mnt/kestry
  --bind "$sandbox_state/dev/socket" /dev/socket
  --bind "$sandbox_state/run/dbus" /run/dbus
  --bind "$sandbox_state/run/cups" /run/cups
  --bind "$sandbox_state/var/spool/cups" /var/spool/cups
  --bind "$sandbox_state/var/cache/cups" /var/cache/cups
  --bind "$sandbox_state/var/log/cups" /var/log/cups
)
# The shim that the image folder's /etc/ld.so.preload names, built for the guest's architecture.
[ "$kernel_shm" = yes ] || guest+=(--ro-bind "$shim" /run/host/libkestry_shm_shim.so)
# The full-screen painter that the viewer's measuring mode starts in the guest, where this
# checkout has it built for the guest's architecture.
painter=$top/build/$preset/tools/guest-painter/guest-painter
[ ! -x "$painter" ] || guest+=(--ro-bind "$painter" /run/host/guest-painter)
# The name server of slirp4netns, which asks this machine's own.
if [ "$network" = yes ]; then
  echo "nameserver $guest_dns" >"$sandbox_state/resolv.conf"
  guest+=(--ro-bind "$sandbox_state/resolv.conf" /etc/resolv.conf)
fi
guest+=(--info-fd 8)
# Root inside is the guest range's first id (see userns.sh), and keeps only the capabilities that
# the desktop needs (guest_caps in common.sh), each found by leaving it out: changing owners
# (CHOWN), writing and keeping the modes of what it does not own (DAC_OVERRIDE, FOWNER: the
# supervisor's folders and log), becoming each service's account (SETUID, SETGID), the orderly
# stop of every process (KILL), and CUPS's port 631 (NET_BIND_SERVICE). No mount, no module, no
# raw device: the read-only binds stay read-only. The image's setpriv narrows the bounding set to
# that list before anything of the guest's runs, so that no exec in the guest gains any other: a
# set-user-id program of the guest (sudo) gains at most these, for its root.
first_program=(/usr/bin/setpriv --bounding-set="-all$(printf ',+%s' "${guest_caps[@]}")"
  --inh-caps=-all -- /bin/sh /run/host/settle-guest /run/host/kestrymgr)

# sandbox-enter reads the program of each filter from a descriptor of its own, open for it alone:
# opened here, just before the sandbox starts, and closed once it has.
filter_fds=()
for filter in "${filters[@]}"; do open_filter "$filter"; done
enter=()
for fd in "${filter_fds[@]}"; do enter+=(--seccomp-fd "$fd"); done

echo "sandbox: booting $kestrymgr on the $arch guest $guest_name (in $guest_dir; this run's state in ${sandbox_state#"$top/"}/, Ctrl-C stops it)" >&2
"$top/tools/sandbox/userns.sh" "$arch" setpriv --pdeathsig KILL -- \
  unshare --pid --net --ipc --uts --fork --kill-child -- unshare --mount --propagation private -- \
  "$top/tools/sandbox/guest-root.sh" "$guest_root" "${guest[@]}" -- "${enter[@]}" "${first_program[@]}" \
  8>"$sandbox_state/sandbox.json" 6>&- 7>&- 9>&- &
sandbox_boot=$!
for fd in "${filter_fds[@]}"; do exec {fd}<&-; done
pids+=("$sandbox_boot")

# The guest's ports, for this machine's clients: on the sandbox's network, a relay for each takes
# the connections to its socket in build/sandbox-ports/ (named after the port) to that port in
# there. The relays run as the clients' id, without capabilities; the folder is theirs alone, and
# the guest sees none of it. These relays and the forwarders above send what they have at once
# (nodelay), as Weston and the sound server do: the small last piece of a frame, held back for
# the acknowledgement of the piece before, waited up to 40 ms.
sandbox_came_up() {
  kill -0 "$sandbox_boot" 2>/dev/null || fail "the sandbox ended as it started (the line above says why)"
  sandbox_started
}
wait_for 10 "the sandbox did not start" sandbox_came_up
[ "$network" = no ] || start_network "$(sandbox_pid)"
rm -rf "$sandbox_ports"
mkdir -m 700 "$sandbox_ports"
chown "$client_id:$client_id" "$sandbox_ports"
for port in 3389 4714; do
  nsenter --net="/proc/$(sandbox_pid)/ns/net" "${as_client[@]}" \
    socat "${relay_options[@]}" UNIX-LISTEN:"$sandbox_ports/$port",fork TCP:127.0.0.1:"$port",nodelay 6>&- 7>&- 9>&- &
  pids+=($!)
  wait_for 10 "the relay of the guest's port $port did not listen" test -S "$sandbox_ports/$port"
done
# And the shell-command service, for the clients that send it commands (the viewer's measure):
# each connection to build/sandbox-ports/rshell.sock reaches the guest's "/tmp/rshell.sock" from
# inside the guest, as the session user, as tools/sandbox/send.sh does, and lasts as long as the
# command's reply, however soon the client has shut its own side. It ends with this script, as
# the clients do (as_client in common.sh).
setpriv --pdeathsig TERM -- \
  socat -t 2000000 UNIX-LISTEN:"$sandbox_ports/rshell.sock",fork,mode=600,user="$client_id" \
  EXEC:"$top/tools/sandbox/send.sh --relay" 6>&- 7>&- 9>&- &
pids+=($!)
wait_for 10 "the relay of the shell-command service did not listen" test -S "$sandbox_ports/rshell.sock"

[ -z "$rdp_port" ] || echo "sandbox: RDP clients connect to 127.0.0.1:$rdp_port (user velmira, no password)" >&2
[ -z "$audio_port" ] ||
  echo "sandbox: the desktop's sound streams from 127.0.0.1:$audio_port (16-bit stereo at 44100 Hz, no header)" >&2
status=0
wait "$sandbox_boot" || status=$?
echo "sandbox: the supervisor ended with status $status" >&2
