#!/usr/bin/env bash
# Installs what is missing, builds the host configuration and runs the demonstration.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh
cmake --preset host >/dev/null
cmake --build --preset host
echo "(no demonstration yet)"
