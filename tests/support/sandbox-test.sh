# shellcheck shell=bash disable=SC2154  # $top and $log are the sourcing test's
# Sourced by the system tests that boot the guest desktop, after tools/sandbox/common.sh, with
# $top set. Each test sets $log (where the sandbox's output goes) and boots with boot_sandbox,
# which sets $pid_ns (the sandbox's pid namespace) for the look-ups below.

# prepare_guest_test NAME ARCH: the set-up of a test that boots the guest desktop on the image of
# ARCH: sets $preset (the supervisor's build), $work (the test's folder, build/system/NAME-ARCH,
# made anew) and $log (the sandbox's output, in it), and checks that the builds are there and that
# no sandbox of this checkout runs.
prepare_guest_test() {
  preset=$(preset_of "$2")
  work=$top/build/system/$1-$2
  log=$work/sandbox.log
  check_setup
  [ -x "build/$preset/kestrymgr/kestrymgr" ] && [ -x build/host/tools/logcat/logcat ] ||
    fail "build the configurations first: cmake --preset $preset && cmake --build build/$preset (and the host's log reader)"
  ! sandbox_started || fail "a sandbox of this checkout is running: stop it first (Ctrl-C in its terminal)"
  rm -rf "$work"
  mkdir -p "$work"
}

# failed MESSAGE: the test's one failure line, what the test has to add (its function
# failure_details, when it has one), where to look, and out. The sandbox scripts' own waits fail
# through fail(), which says the same.
failed() {
  local name
  name=$(basename "$0" .sh)
  echo "$name: FAILED: $*" >&2
  ! declare -F failure_details >/dev/null || failure_details >&2
  echo "$name: the sandbox's output is in ${log#"$top/"}, the guest's logs in build/sandbox/mnt/kestry/log/" >&2
  exit 1
}
fail() { failed "$*"; }

# screenshot OUT.png [SIZE [ACTION...]]: tools/sandbox/screenshot.sh, its messages added to $log;
# when it fails, the test fails with the screenshot's own last word.
screenshot() {
  local said status
  said=$(tools/sandbox/screenshot.sh "$@" 2>&1) && status=0 || status=$?
  echo "$said" >>"$log"
  [ "$status" = 0 ] || failed "no screenshot over RDP: ${said##*$'\n'}"
}

uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }
colours() { pngtopnm "$1" | ppmhist -noheader | wc -l; }

# The sandbox's processes named NAME, found from here by their pid namespace.
guest_pids() {
  ps -e -o pid=,pidns=,comm= | awk -v ns="$pid_ns" -v name="$1" '$2 == ns && $3 == name { print $1 }'
}
first_guest_pid() {
  local pid
  pid=$(guest_pids "$1" | head -1)
  [ -n "$pid" ] || failed "no $1 runs in the sandbox"
  echo "$pid"
}

# Every process of this machine as "PID PARENT STATE START NAME", the start in clock ticks since
# the machine booted, so that a process id given again later is not taken for an earlier one.
process_table() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk '{
    name = $0; sub(/^[^(]*\(/, "", name); sub(/\)[^)]*$/, "", name)
    rest = $0; sub(/^.*\) /, "", rest); split(rest, field, " ")
    print $1, field[2], field[1], field[20], name }'
}
# processes_below PID: "PID START NAME" of each process below PID, its children and theirs.
processes_below() {
  process_table | awk -v top="$1" '{ parent[$1] = $2; line[$1] = $1 " " $4 " " $5 }
    END { for (pid in line) { p = parent[pid]; while (p in parent && p != top) p = parent[p]; if (p == top) print line[pid] } }'
}
# still_running LINES: "PID (NAME)" of each process of LINES (processes_below's) that still runs,
# the same process by its start, zombies aside: they hold nothing.
still_running() {
  process_table | awk 'NR == FNR { started[$1 " " $2]; next }
    ($1 " " $4) in started && $3 != "Z" { print $1 " (" $5 ")" }' <(echo "$1") -
}

# descendants_named ANCESTOR NAME: the processes named NAME that process ANCESTOR started,
# directly or through others; not those of another checkout's tests that run at the same time.
descendants_named() {
  processes_below "$1" | awk -v name="$2" '$3 == name { print $1 }'
}

# boot_sandbox RDP_SECONDS [BOOT_OPTION...]: boots the sandbox in the background, its output in
# $log, and waits until it runs and Weston answers RDP; sets $boot (the boot script), $sandbox
# (the sandbox's first process) and $pid_ns. The test's EXIT trap runs stop_sandbox.
# The guest is a throwaway one of the test's own, in $work/guests/ (guests_folder), never one of
# the machine's: stop_sandbox removes it, unless the test sets keep_guest=yes to boot it again, so
# that no test depends on what another, or a person, left in a guest.
boot_sandbox() {
  local options=("${@:2}") arch image_started i
  [ -n "${work:-}" ] || failed "boot_sandbox needs the test's folder, \$work"
  export KESTRY_GUESTS=$work/guests
  guests_folder=$KESTRY_GUESTS
  arch=$(dpkg --print-architecture)
  for ((i = 0; i + 1 < ${#options[@]}; i++)); do
    [ "${options[i]}" != --arch ] || arch=${options[i + 1]}
  done
  # The image first, however long it takes (minutes, when the cache has none): the boot's own
  # wait is for the sandbox alone.
  image_started=$SECONDS
  tools/sandbox/image.sh "$arch" >/dev/null 2>>"$log" || failed "the $arch guest image could not be built"
  [ $((SECONDS - image_started)) -lt 2 ] || echo "$(basename "$0" .sh): the $arch image took $((SECONDS - image_started)) s"
  # Appending, so that what the test's own steps add to $log is not written over.
  tools/sandbox/boot.sh "${@:2}" >>"$log" 2>&1 &
  boot=$!
  wait_for 30 "the sandbox did not start" sandbox_booted
  sandbox=$(sandbox_pid)
  pid_ns=$(sed -n 's/.*"pid-namespace": *\([0-9]*\).*/\1/p' "$sandbox_state/sandbox.json")
  wait_for_rdp "$sandbox" "$1"
}
sandbox_booted() {
  kill -0 "$boot" 2>/dev/null || failed "the sandbox did not boot: $(tail -1 "$log")"
  sandbox_started
}

# wait_for_shell_service: until the supervisor says its shell-command service listens, which
# comes after the desktop answers RDP (a minute at most, under qemu on a busy machine).
wait_for_shell_service() {
  wait_for 60 "the log shows no shell-command service listening" \
    grep -q 'ShellService: listening on /tmp/rshell.sock' "$log"
}

# stop_sandbox: ends what the test started beside the sandbox ($viewing, $relay, when set) and
# the sandbox, and waits for them; then removes the test's guests, unless keep_guest=yes.
stop_sandbox() {
  local started
  for started in "${viewing:-}" "${relay:-}" "${boot:-}"; do
    [ -z "$started" ] || kill "$started" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ "${keep_guest:-no}" = yes ] || [ -z "${work:-}" ] || rm -rf "$work/guests"
}
