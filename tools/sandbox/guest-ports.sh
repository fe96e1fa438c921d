#!/usr/bin/env bash
# Runs first in a client's bubblewrap (client.sh), on a network of its own: makes the guest's
# ports, Weston's 3389 and the sound server's 4714, answer on this network's loopback, each
# connection passed on to the sandbox's relay through its socket in FOLDER (named after the port),
# then becomes COMMAND. The listeners end with the bubblewrap. Each sends what it has at once
# (nodelay): held back, the last small piece of a frame would wait for the acknowledgement of the
# one before, which a client delays by up to 40 ms.
# Usage: guest-ports.sh FOLDER COMMAND...
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/tools/sandbox/common.sh"

folder=$1
shift
for port in 3389 4714; do
  socat "${relay_options[@]}" TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork,nodelay UNIX-CONNECT:"$folder/$port" &
done
wait_for 10 "the guest's ports did not listen in the client's network" port_is_taken 3389
wait_for 10 "the guest's ports did not listen in the client's network" port_is_taken 4714
exec "$@"
