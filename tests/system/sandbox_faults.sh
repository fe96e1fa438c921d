#!/usr/bin/env bash
# The sandbox's tools when things go wrong around them: boots kestrymgr in its sandbox on the amd64
# image and checks that
#   - a boot whose RDP or audio port is taken on this machine fails, its last line naming the port
#     and the option that chooses another, and leaves nothing running: no sandbox, and not the
#     forwarder of its other port, which had bound. The test takes the port itself: with a
#     listener, and with a socket that is bound and does not listen, which no look at the
#     listening sockets sees, only the forwarder's own bind;
#   - a boot killed with SIGKILL, which can stop nothing itself, leaves nothing running either: no
#     process that ran under it, none of the sandbox's pid namespace nor any other that names this
#     checkout's build folder, and its ports free; the sandbox.json that it leaves, made to name a
#     live process, does not pass for a running sandbox, as no boot holds the lock; and a new boot
#     on the same ports boots, its RDP answering through the forwarder;
#   - a screenshot of a desktop that never holds still (weston-simple-shm draws a new frame for
#     each of Weston's) fails, saying so, and one is taken again once that program has ended.
# Needs root and the host build.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

prepare_guest_test sandbox_faults amd64
need_programs socat:socat pngtopnm:netpbm python3:python3

# Ports that nothing on this machine listens on, away from the defaults, which another person's
# sandbox may hold: the sandbox's RDP and audio ports, and the two that the test takes itself.
free=()
for port in $(shuf -i 20000-59999 -n 20); do port_is_taken "$port" || free+=("$port"); done
rdp_port=${free[0]} audio_port=${free[1]} held_port=${free[2]} bound_port=${free[3]}

# What is left of a boot, as "PID (NAME)" lines: those of $under_boot (processes_below's lines,
# taken while it ran) that still run, the processes of the sandbox's pid namespace ($pid_ns), and
# any whose command line names this checkout's build folder (the log reader, the host app, the
# relays, the forwarders, the sandbox's namespaces). Zombies aside: they hold nothing. The folder and the namespace
# reach awk through its environment, so that its own command line names neither.
left_of_boot() {
  {
    [ -z "${under_boot:-}" ] || still_running "$under_boot"
    ps -e -o pid=,stat=,pidns=,comm=,args= | build=$top/build/ ns=${pid_ns:-} awk '$2 !~ /^Z/ &&
      (($3 == ENVIRON["ns"] && $3 != "") || index($0, ENVIRON["build"])) { print $1 " (" $4 ")" }'
  } | sort -u
}
# Nothing of a boot runs any more and its ports are free; what is left stays in $left for the
# failure's details.
boot_left_nothing() {
  left=$(left_of_boot)
  local port
  for port in "$@"; do ! port_is_taken "$port" || left+=" port $port taken"; done
  [ -z "$left" ]
}
failure_details() { [ -z "${left:-}" ] || echo "still there: ${left//$'\n'/, }"; }

# When the test fails with a boot's processes left, it ends them itself: it started them.
end_left_of_boot() {
  local pid
  for pid in $(left_of_boot | cut -d' ' -f1); do kill "$pid" 2>/dev/null || true; done
}
holders=()
trap 'kill "${holders[@]}" 2>/dev/null || true; stop_sandbox; end_left_of_boot' EXIT

# The ports taken by the test's own: one by a listener, one by a socket that is only bound. A boot
# fails at once, before its image and guest, and says so on its last line (boot_in_background and
# the tests show that line alone).
socat TCP-LISTEN:"$held_port",bind=127.0.0.1,reuseaddr,fork SYSTEM:true &
holders+=($!)
wait_for 10 "the test's own listener did not listen on port $held_port" listens_on "$!" "$held_port"
exec {bound_says}< <(exec python3 -c '
import socket, sys, time
held = socket.socket()
held.bind(("127.0.0.1", int(sys.argv[1])))
print("bound", flush=True)
time.sleep(3600)' "$bound_port")
holders+=($!)
read -r -t 10 -u "$bound_says" said || true
[ "${said:-}" = bound ] || failed "the test's own socket did not bind port $bound_port"
for taken in "--rdp-port $held_port" "--rdp-port $rdp_port --audio-port $held_port" "--rdp-port $bound_port"; do
  option=${taken% *}
  option=${option##* }
  port=${taken##* }
  # shellcheck disable=SC2086 # the options are words
  tools/sandbox/boot.sh $taken >"$work/taken.log" 2>&1 &
  boot=$!
  wait_for 30 "the boot with $taken, port $port taken, did not end" eval '! kill -0 "$boot" 2>/dev/null'
  ! wait "$boot" || failed "the boot with $taken, port $port taken, ended with status 0"
  boot=""
  cat "$work/taken.log" >>"$log"
  said=$(tail -n 1 "$work/taken.log")
  [ "$said" = "sandbox: port $port is taken on this machine: stop what listens there, or choose another with $option N" ] ||
    failed "the boot with $taken, port $port taken, did not end saying so: $said"
  boot_left_nothing "$rdp_port" || failed "the boot with $taken, port $port taken, left something running"
  ! sandbox_started || failed "the boot with $taken, port $port taken, left a sandbox running"
  echo "sandbox_faults: a boot with $taken fails, as port $port is taken, and leaves nothing running"
done
listens_on "${holders[0]}" "$held_port" || failed "the test's own listener lost port $held_port"
kill "${holders[@]}"
wait "${holders[@]}" 2>/dev/null || true
exec {bound_says}<&-
holders=()

# SIGKILL to the boot, once everything of it runs.
boot_sandbox 60 --rdp-port "$rdp_port" --audio-port "$audio_port"
wait_for_rdp $$ 30 "$rdp_port"
under_boot=$(processes_below "$boot")
kill -KILL "$boot"
wait "$boot" 2>/dev/null || true
boot=""
wait_for 20 "what the killed boot started did not end" boot_left_nothing "$rdp_port" "$audio_port"
echo "sandbox_faults: a boot killed with SIGKILL leaves nothing running: $(echo "$under_boot" | wc -l) processes ended, its ports free"
# A first process whose id another has been given since: sandbox.json names a live process.
sed -i "s/\"child-pid\": *[0-9]*/\"child-pid\": $$/" "$sandbox_state/sandbox.json"
grep -q "\"child-pid\": $$" "$sandbox_state/sandbox.json" || failed "the killed boot left no sandbox.json to name a live process in"
! sandbox_started || failed "a sandbox.json that names a live process passes for a running sandbox, with the lock free"
said=$(tools/sandbox/send.sh true 2>&1) && failed "send.sh reached a sandbox that no boot runs"
[ "$said" = "sandbox: no sandbox is running: start one with tools/run.sh" ] ||
  failed "send.sh, with no sandbox running, said: $said"
echo "sandbox_faults: its sandbox.json, naming a live process, does not pass for a running sandbox"

boot_sandbox 60 --rdp-port "$rdp_port" --audio-port "$audio_port"
wait_for_rdp $$ 30 "$rdp_port"
echo "sandbox_faults: a new boot on ports $rdp_port and $audio_port boots, and RDP answers through port $rdp_port"

# A desktop that never holds still: the screenshot gives up after its minute, saying why.
wait_for_shell_service
tools/sandbox/send.sh 'WAYLAND_DEBUG=1 weston-simple-shm >/dev/null 2>/tmp/simple-shm.log &'
# Its protocol messages show each frame: a buffer attached to its surface.
frames_drawn() { in_guest velmira cat /tmp/simple-shm.log 2>/dev/null | grep -c 'wl_surface@[0-9]*\.attach(wl_buffer@' || true; }
wait_for 20 "weston-simple-shm did not keep drawing (its log: build/sandbox/tmp/simple-shm.log)" \
  eval '[ "$(frames_drawn)" -ge 30 ]'
said=$(tools/sandbox/screenshot.sh "$work/moving.png" 2>&1) && failed "a screenshot of a desktop that never holds still was saved"
echo "$said" >>"$log"
[ "${said##*$'\n'}" = "sandbox: the desktop did not hold still within 60 s: no two captures a second apart agreed" ] ||
  failed "the screenshot of a desktop that never holds still did not fail saying so: ${said##*$'\n'}"
[ ! -e "$work/moving.png" ] || failed "the failed screenshot left $work/moving.png"
[ -z "$(find "$work" -name 'moving.png.*')" ] || failed "the failed screenshot left its temporary file in $work"
echo "sandbox_faults: a screenshot of a desktop that never holds still fails, saying so"
# The kernel keeps 15 characters of a program's name.
tools/sandbox/send.sh 'pkill -x weston-simple-s'
wait_for 10 "weston-simple-shm did not end" eval '[ -z "$(guest_pids weston-simple-s)" ]'
screenshot "$work/still.png"
[ "$(colours "$work/still.png")" -gt 8 ] || failed "the screenshot is blank: see $work/still.png"
echo "sandbox_faults: once it has ended, the screenshot is taken (${work#"$top/"}/still.png)"

under_boot=$(processes_below "$boot")
kill -TERM "$boot"
wait_for 20 "the sandbox did not stop" eval '! kill -0 "$boot" 2>/dev/null'
boot_left_nothing "$rdp_port" "$audio_port" || failed "the stopped sandbox left something running"
echo "sandbox_faults: stopped, nothing left running"
