# shellcheck shell=bash disable=SC2154  # $top, $log and $pid_ns are the sourcing test's
# Sourced by the system tests that boot the guest desktop, after tools/sandbox/common.sh, with
# $top set. Each test sets $log (where the sandbox's output goes) and, once the sandbox runs,
# $pid_ns (its pid namespace).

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
