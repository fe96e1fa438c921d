#!/usr/bin/env bash
# The log reader removes its socket file when stopped by SIGINT or SIGTERM, and ends by that
# signal; a socket path in a missing folder gets one error that says what to do.
# Usage: logcat_stop_test.sh LOGCAT
set -euo pipefail
set -m  # background jobs keep SIGINT, as a program run from a terminal has it
logcat=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for signal in INT TERM; do
  "$logcat" "$scratch/logdw" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do [ -S "$scratch/logdw" ] && break; sleep 0.05; done
  [ -S "$scratch/logdw" ] || { echo "logcat did not bind its socket" >&2; exit 1; }
  kill -"$signal" "$pid"
  status=0
  wait "$pid" 2>/dev/null || status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" = "$expected" ] || { echo "SIG$signal: status $status, not $expected" >&2; exit 1; }
  [ ! -e "$scratch/logdw" ] || { echo "SIG$signal: the socket file is left behind" >&2; exit 1; }
done

status=0
message=$("$logcat" "$scratch/missing/logdw" 2>&1) || status=$?
[ "$status" = 1 ] || { echo "missing folder: status $status" >&2; exit 1; }
case "$message" in
  *"mkdir -p $scratch/missing"*"logcat PATH"*) ;;
  *) echo "missing folder: no advice in: $message" >&2; exit 1 ;;
esac
echo "logcat: stops cleanly and advises on a missing folder"
