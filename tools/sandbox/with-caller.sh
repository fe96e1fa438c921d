#!/usr/bin/env bash
# Runs COMMAND in a session of its own for as long as the process that started this script runs:
# when that process goes first, however it goes (Ctrl-C, SIGTERM, SIGKILL), COMMAND's whole
# session is stopped. So a build of many minutes that a boot or a test started ends with it,
# rather than running on unseen, holding its architecture's build lock.
#
# The stop is SIGTERM to every process of the session, again each second while any is left, and
# SIGKILL after ten: a process that has only just started may miss the first (the first process
# of a process-id namespace takes no signal that it has no handler for, and one that it starts a
# moment later never saw it). The session keeps a terminal's Ctrl-C from reaching COMMAND before
# its caller has had its say.
#
# Usage: setpriv --pdeathsig TERM -- tools/sandbox/with-caller.sh COMMAND...
#   (the parent-death signal is what tells this script that its caller has gone; common.sh's
#   with_caller array starts it so)
set -uo pipefail

setsid "$@" &
job=$!
stopping=""
trap 'stopping=yes' TERM
wait "$job"
status=$?
if [ -n "$stopping" ]; then
  for signal in TERM TERM TERM TERM TERM TERM TERM TERM TERM TERM KILL; do
    kill -"$signal" -- -"$job" 2>/dev/null || break
    # A second, or less when COMMAND ends first.
    sleep 1 &
    wait -n "$job" "$!" 2>/dev/null
  done
  wait "$job" 2>/dev/null
  status=143
fi
exit "$status"
