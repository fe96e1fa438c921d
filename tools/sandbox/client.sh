#!/usr/bin/env bash
# Runs COMMAND as a client of the running sandbox's desktop, as this machine's X servers, RDP
# clients and viewers for the guest run: as the sandbox clients' id (client_id in common.sh, an id
# of no account and none of the guest's), with no capability and none to gain, in a bubblewrap with
# a network, a /tmp (its home and its X server's socket) and a process-id namespace of its own,
# on this machine's system read-only. Weston's port 3389 and the sound server's 4714 answer on its
# loopback (guest-ports.sh). So nothing of it is left, and nothing of it is in the guest's reach:
# not even the abstract socket names, which X clients try first and which a guest on a shared
# network could take. It becomes bwrap, so that a signal to it ends the whole client.
# Usage: tools/sandbox/client.sh [BWRAP OPTION...] -- COMMAND...   (as root)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
[ $# -ge 2 ] || fail "usage: $0 [BWRAP OPTION...] -- COMMAND..."
shift
[ "$(id -u)" = 0 ] || fail "run as root (for example sudo $0): it switches to the sandbox clients' id"
# The relays' sockets stay behind a boot that was killed: the sandbox runs when its lock says so.
sandbox_started && [ -S "$sandbox_ports/3389" ] || fail "no sandbox is running: start one with tools/run.sh"
# The X servers' socket folder is made here: an X server that is not root will not make it itself.
exec "${as_client[@]}" bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp --setenv HOME /tmp \
  --perms 1777 --dir /tmp/.X11-unix \
  --ro-bind "$top" "$top" --bind "$sandbox_ports" /tmp/.guest-ports \
  --unshare-user --unshare-net --unshare-pid --unshare-ipc --die-with-parent --new-session \
  "${options[@]}" -- "$top/tools/sandbox/guest-ports.sh" /tmp/.guest-ports "$@"
