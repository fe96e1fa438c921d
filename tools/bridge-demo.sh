#!/usr/bin/env bash
# The host bridge at work: installs what is missing, builds the host configuration, then a JVM
# loads libdorvane_jni.so and starts its shared-memory server, and two ordinary System V programs
# share one segment through it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh
cmake --preset host >/dev/null
cmake --build --preset host

# The bridge's log goes to a file.
build=build/host
demo_dir=$(mktemp -d)
trap 'rm -rf "$demo_dir"' EXIT
echo "=== shared memory through the host bridge"
java -Djava.library.path="$build/host-bridge" \
  -cp "$build/host-bridge/dorvane-jni.jar:$build/tools/shm-guest/shm-bridge-demo.jar" ShmDemo \
  "$demo_dir/shm.sock" "$PWD/$build/tools/shm-guest/libkestry_shm_shim.so" "$build/tools/shm-guest/shm_demo" \
  2>"$build/shm-bridge-demo.log"
echo "        (the bridge's log: $build/shm-bridge-demo.log)"
