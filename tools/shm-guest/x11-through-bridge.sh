# shellcheck shell=bash disable=SC2034,SC2154  # shares variables with the scripts that source it
# Shell functions for running an X server and its clients through the host bridge: the bridge
# held by a JVM (as the app holds it), Xvfb and X clients with the shim preloaded. Sourced by the
# system test and the benchmark, from the repository's top, with `build` naming the host build.

# Ends the calling script, named $1 in the message, with one line that says what to do when this
# machine cannot run it: it needs root for its namespaces, the programs, and the host build's
# bridge, Java classes and guest shim.
require_bridge_build() {
  local name=$1 program file
  if [ "$(id -u)" != 0 ]; then
    echo "$name: run as root (for example sudo $0): it makes private namespaces" >&2
    exit 1
  fi
  for program in Xvfb:xvfb x11perf:x11-apps java:openjdk-17-jdk-headless; do
    if ! command -v "${program%%:*}" >/dev/null; then
      echo "$name: ${program%%:*} is missing: run tools/setup-debian.sh (or apt-get install ${program##*:})" >&2
      exit 1
    fi
  done
  for file in host-bridge/libdorvane_jni.so host-bridge/dorvane-jni.jar tools/host-app/host-app.jar \
    tools/shm-guest/libkestry_shm_shim.so; do
    if [ ! -e "$build/$file" ]; then
      echo "$name: $build/$file is missing: build the host preset first (cmake --preset host && cmake --build $build)" >&2
      exit 1
    fi
  done
}

# Runs the calling script again ("$0" "$@") in private mount, network and IPC namespaces, with an
# empty /tmp of its own, bounded to `seconds`: the X server's fixed paths (/tmp/.X11-unix, its
# abstract sockets) and the kernel's System V keys then never meet those of another run.
enter_private_namespaces() {
  local seconds=$1
  shift
  if [ -z "${KESTRY_PRIVATE_NAMESPACES:-}" ]; then
    exec env KESTRY_PRIVATE_NAMESPACES=1 timeout --kill-after=10 "$seconds" \
      unshare --mount --net --ipc --propagation private -- "$BASH" "$@"
  fi
  source tests/support/scratch-tmp.sh
  mount_scratch_tmp "$build"
  scratch=$(mktemp -d)
  shim=$(realpath "$build/tools/shm-guest/libkestry_shm_shim.so")
  trap stop_everything EXIT
}

# Waits (for up to 30 s) until the command succeeds; says what it waited for if it never does.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  echo "gave up waiting for $what" >&2
  return 1
}

# Starts the bridge on the socket $1 in the host app's stand-in (tools/host-app/), which ends it
# on SIGTERM.
start_bridge() {
  java -Djava.library.path="$build/host-bridge" \
    -cp "$build/host-bridge/dorvane-jni.jar:$build/tools/host-app/host-app.jar" HostApp "$1" \
    >"$scratch/bridge.out" 2>"$scratch/bridge.log" &
  bridge_pid=$!
  wait_for "the bridge to listen" grep -qx ready "$scratch/bridge.out"
}

# Sets bridge_env to the environment of a guest program whose System V calls go to the bridge
# on socket $1.
through_bridge() { bridge_env=("LD_PRELOAD=$shim" "KESTRY_SHM_SOCKET=$1"); }

# Starts Xvfb on display $1, with the environment assignments that follow, and waits until it
# accepts clients.
start_xvfb() {
  local display=$1
  shift
  env "$@" Xvfb ":$display" -nolisten tcp -screen 0 1024x768x24 -displayfd 3 \
    3>"$scratch/xvfb$display.ready" 2>"$scratch/xvfb$display.log" &
  xvfb_pids+=($!)
  wait_for "Xvfb on :$display" test -s "$scratch/xvfb$display.ready"
}

stop_everything() {
  local status=$?
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${bridge_pid:-}" ]; then
    kill -TERM "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" || [ $? = 143 ] || status=1
  fi
  if [ "$status" -ne 0 ] && [ -s "$scratch/bridge.log" ]; then
    echo "--- the bridge's log (last lines)" >&2
    tail -n 20 "$scratch/bridge.log" >&2
  fi
  exit "$status"
}

xvfb_pids=()
