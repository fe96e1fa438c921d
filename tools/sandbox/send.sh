#!/usr/bin/env bash
# Sends one shell command to the running sandbox's shell-command service ("/tmp/rshell.sock"),
# which runs it as the session user, and prints what it prints until it ends.
# The guest can put anything at that path, so the socket is reached from inside the sandbox, by the
# guest's own socat as the session user: whatever the path leads to, it is the guest's. Its output
# comes back through a pipe, never this terminal itself.
# A command that stays running (a window) keeps the reply open: end it with "&" and send its
# output elsewhere, for example: tools/sandbox/send.sh 'xeyes >/dev/null 2>&1 &'
# With --relay, it passes its standard input to the service and the reply to its standard output
# instead (the relay of build/sandbox-ports/rshell.sock runs it for each connection).
# With --root, it runs COMMAND as the guest's root instead, with the supervisor's capabilities,
# in the guest's namespaces (as the service itself is not asked for that), and prints its output
# until it ends; its status is the command's.
# Usage: tools/sandbox/send.sh [--root] 'COMMAND' | --relay
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

as_root=no
[ "${1:-}" != --root ] || { as_root=yes; shift; }
[ $# -eq 1 ] && [ -n "$1" ] || fail "usage: $0 [--root] 'COMMAND' | --relay"
[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it enters the sandbox"
sandbox_started || fail "no sandbox is running: start one with tools/run.sh"
if [ "$as_root" = yes ]; then
  in_guest root /bin/sh -c "$1" | cat
  exit "${PIPESTATUS[0]}"
fi
if [ "$1" = --relay ]; then
  # The end of the reply is the end of the service's connection, so it ends the relay's; the end of
  # the client's input says nothing (a client may shut its side as soon as it has sent).
  in_guest velmira socat STDIO,ignoreeof UNIX-CONNECT:/tmp/rshell.sock
  exit
fi
in_guest velmira test -S /tmp/rshell.sock ||
  fail "the guest serves no /tmp/rshell.sock: its log tells why (build/sandbox/mnt/kestry/log/stderr.log)"
# The service reads the command with one receive, so it goes out in one write; the reply ends
# when the service closes the connection (socat waits for that as long as it takes).
printf '%s' "$1" | in_guest velmira socat -t 2000000 - UNIX-CONNECT:/tmp/rshell.sock | cat
