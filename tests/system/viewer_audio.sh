#!/usr/bin/env bash
# The viewer's sound, as the launcher receives it: boots kestrymgr in its sandbox on the amd64
# image, whose PulseAudio streams what the desktop plays on TCP port 4714, and checks, with the
# viewer under Xvfb on the sandbox's network, that
#   - with no sound server on this machine, the viewer says so in one line and shows the desktop;
#   - a 440 Hz tone played in the guest as the session user (sox into pacat, through the
#     shell-command service) arrives in the viewer's WAV file (--audio-file): numpy finds its
#     frequency within 2 Hz, its level well above silence and its length, and after it silence;
#   - when the guest's sound server is killed, the viewer says so and connects again on its own
#     once the supervisor has started the server again; SIGTERM then ends the viewer with status 0
#     and a WAV file whose header tells exactly what it holds;
#   - the viewer plays the sound on this machine's sound server (a PulseAudio of the test's own,
#     whose output parec records), and its measuring mode, in a short run, times clicks on its
#     painter in the guest, tones played there and the painter's full-screen animation.
# Prints the figures, which are not judged: the machine may be busy. Needs root, the host build, Xvfb, PulseAudio's server and tools, and python3
# with numpy (tools/setup-debian.sh). Builds the guest image first when the cache has none.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

work=$top/build/system/viewer_audio
log=$work/sandbox.log
viewer=$top/build/host/tools/viewer/viewer
# Debian's own python3, which has Debian's numpy.
python=/usr/bin/python3

check_setup
need_programs Xvfb:xvfb pulseaudio:pulseaudio parec:pulseaudio-utils
"$python" -c 'import numpy' 2>/dev/null ||
  fail "$python has no numpy: run tools/setup-debian.sh (or apt-get install python3-numpy)"
[ -x build/host/kestrymgr/kestrymgr ] && [ -x build/host/tools/logcat/logcat ] && [ -x "$viewer" ] &&
  [ -x build/host/tools/guest-painter/guest-painter ] ||
  fail "build the host configuration first: cmake --preset host && cmake --build build/host"
! sandbox_started || fail "a sandbox of this checkout is running: stop it first (Ctrl-C in its terminal)"
rm -rf "$work"
mkdir -p "$work"
# The viewer, its X server and its sound server write their files here.
chown "$client_id:$client_id" "$work"

viewing=""
trap stop_sandbox EXIT
boot_sandbox 60
wait_for_shell_service
send() { tools/sandbox/send.sh "$1"; }
failure_details() { for file in "$work"/*.log; do [ "$file" = "$log" ] || { echo "--- $file"; tail -n 15 "$file"; }; done; }

# start_viewer NAME SOUND-SERVER VIEWER-OPTION...: the viewer, drawing into an Xvfb of its own, as
# the screenshot's client runs (tools/sandbox/client.sh: an id of no account, a network and a /tmp
# of its own, so that it leaves nothing on the machine); its output goes to NAME.log. SOUND-SERVER "own" starts a PulseAudio there first, whose only output is a null sink
# that parec records into NAME.raw (16-bit stereo at 44100 Hz); with "none" no sound server is to
# be found.
start_viewer() {
  local name=$1 server=$2
  shift 2
  tools/sandbox/client.sh --bind "$work" "$work" --setenv PULSE_SERVER unix:/tmp/pulse.sock -- bash -c '
      work=$1 name=$2 server=$3
      shift 3
      Xvfb :98 -screen 0 1280x800x24 -nolisten tcp -nolisten local >/tmp/xvfb.log 2>&1 &
      if [ "$server" = own ]; then
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
          --load="module-null-sink sink_name=speakers" \
          --load="module-native-protocol-unix socket=/tmp/pulse.sock auth-anonymous=1" >"$work/$name-pulse.log" 2>&1 &
        for _ in $(seq 600); do [ -S /tmp/pulse.sock ] && break; sleep 0.1; done
        [ -S /tmp/pulse.sock ] || { echo "the sound server did not listen on /tmp/pulse.sock within 60 s"; exit 1; }
        parec -d speakers.monitor --raw >"$work/$name.raw" 2>"$work/$name-parec.log" &
      fi
      for _ in $(seq 600); do [ -S /tmp/.X11-unix/X98 ] && break; sleep 0.1; done
      [ -S /tmp/.X11-unix/X98 ] || { echo "Xvfb did not listen on /tmp/.X11-unix/X98 within 60 s"; exit 1; }
      cd /tmp && DISPLAY=:98 exec "$@"' start_viewer "$work" "$name" "$server" "$viewer" --port 3389 "$@" \
    >"$work/$name.log" 2>&1 &
  viewing=$!
}

# stop_viewer: SIGTERM to the viewer itself, as at a person's Ctrl-C (its bubblewrap passes on
# none); the viewer must end with status 0, which its bubblewrap returns.
stop_viewer() {
  local pid
  pid=$(descendants_named "$viewing" viewer)
  [ -n "$pid" ] || failed "the viewer that the test started does not run"
  kill -TERM "$pid"
  local status=0
  wait "$viewing" || status=$?
  viewing=""
  [ "$status" = 0 ] || failed "the viewer ended with status $status after SIGTERM"
}

# analyse KIND FILE GAP: what numpy finds in the sound (see the script's comments); loud stretches
# less than GAP seconds apart are one tone.
analyse() { "$python" - "$@" <<'PYTHON'
import os, sys, wave
import numpy as np

kind, path, gap = sys.argv[1], sys.argv[2], float(sys.argv[3])
rate = 44100
if kind == "wav":
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, rate), "not 16-bit stereo at 44100 Hz"
        frames = w.getnframes()
        data = w.readframes(frames)
    # The header's sizes against the file's: exactly what it holds.
    print("header", "exact" if os.path.getsize(path) == 44 + 4 * frames else "wrong")
else:
    data = open(path, "rb").read()
left = np.frombuffer(data[: len(data) // 4 * 4], "<i2").reshape(-1, 2)[:, 0] / 32768.0
loud = np.flatnonzero(np.abs(left) > 10 ** (-30 / 20))
breaks = np.flatnonzero(np.diff(loud) > gap * rate)
starts = np.concatenate(([loud[0]], loud[breaks + 1])) if loud.size else np.array([], int)
ends = np.concatenate((loud[breaks], [loud[-1]])) if loud.size else np.array([], int)
print("tones", len(starts))
if len(starts):
    # The tone of the middle length (a whole one, where a few were cut), less its edges: its
    # strongest frequency, and its level.
    i = int(np.argsort(ends - starts)[len(starts) // 2])
    edge = (ends[i] - starts[i]) // 8
    middle = left[starts[i] + edge : ends[i] - edge]
    padded = 1 << 22
    spectrum = np.abs(np.fft.rfft(middle * np.hanning(middle.size), padded))
    print("length %.3f" % ((ends[i] - starts[i]) / rate))
    print("frequency %.2f" % (np.argmax(spectrum) * rate / padded))
    print("level %.1f" % (10 * np.log10(np.mean(middle ** 2))))
    after = left[ends[-1] + rate // 10 :]
    print("after %.2f %.1f" % (after.size / rate, 20 * np.log10(max(np.max(np.abs(after), initial=0), 1e-9))))
PYTHON
}
# value NAME FILE: a figure of an analysis.
value() { awk -v name="$1" '$1 == name { print $2; exit }' "$2"; }
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

started_at=$SECONDS
echo "viewer_audio: with no sound server here, the viewer says so once and shows the desktop"
start_viewer quiet none
wait_for 60 "the viewer drew no frame" grep -q "viewer: 1 frames drawn" "$work/quiet.log"
[ "$(grep -c "no sound server to play the guest's sound on" "$work/quiet.log")" = 1 ] ||
  failed "the viewer did not say once that there is no sound server"
grep "no sound server" "$work/quiet.log" | sed 's/^/viewer_audio:   /'
stop_viewer

echo "viewer_audio: a 440 Hz tone played in the guest arrives in the viewer's WAV file"
start_viewer file none --audio-file "$work/sound.wav"
wait_for 60 "the viewer received no sound" \
  grep -q "viewer: sound from 127.0.0.1:4714 (44100 Hz, 16-bit stereo) goes to $work/sound.wav" "$work/file.log"
# A player with a buffer of 50 ms loses no more than 15 ms of the sound's start in the guest's
# stream; one of 2 s (pacat's own) loses 150 to 300 ms (the README tells why), one of 20 ms might
# run dry on a busy machine.
send 'sox -q -n -t raw -r 44100 -e signed -b 16 -c 2 - synth 3 sine 440 | pacat --raw --latency-msec=50' ||
  failed "the guest could not play the tone"
sleep 1.5  # silence after it

echo "viewer_audio: the guest's sound server killed, the viewer connects again once it is back"
kill -KILL "$(first_guest_pid pulseaudio)"
wait_for 30 "the viewer did not say it lost the sound" \
  grep -q "viewer: sound from 127.0.0.1:4714: the stream ended; connecting again in 1 s (try 1)" "$work/file.log"
wait_for 60 "the viewer did not connect to the sound again" \
  grep -q "viewer: sound connected again to 127.0.0.1:4714" "$work/file.log"
grep "viewer: sound" "$work/file.log" | sed 's/^/viewer_audio:   /'
sleep 1
stop_viewer
analyse wav "$work/sound.wav" 0.05 >"$work/sound.txt" || failed "numpy could not read $work/sound.wav"
[ "$(value header "$work/sound.txt")" = exact ] || failed "the WAV header's sizes are not the file's: $(cat "$work/sound.txt")"
[ "$(value tones "$work/sound.txt")" = 1 ] || failed "not one tone in the WAV file: $(cat "$work/sound.txt")"
within "$(value frequency "$work/sound.txt")" 438 442 || failed "the tone is not at 440 Hz: $(cat "$work/sound.txt")"
within "$(value level "$work/sound.txt")" -20 0 || failed "the tone is not well above silence: $(cat "$work/sound.txt")"
within "$(value length "$work/sound.txt")" 2.9 3.1 || failed "the tone is not 3 s long: $(cat "$work/sound.txt")"
read -r _ after_s after_db < <(grep '^after ' "$work/sound.txt")
within "$after_s" 1 1000 || failed "less than 1 s of sound after the tone: $(cat "$work/sound.txt")"
within "$after_db" -1000 -80 || failed "no silence after the tone: $(cat "$work/sound.txt")"
echo "viewer_audio:   $(value frequency "$work/sound.txt") Hz, $(value level "$work/sound.txt") dB," \
  "$(value length "$work/sound.txt") s; then ${after_s} s of silence (peak ${after_db} dB); the header's sizes exact"

echo "viewer_audio: the viewer plays the sound here, and --measure times clicks, tones and frames in the guest"
start_viewer play own --measure 60 --shell-socket /tmp/.guest-ports/rshell.sock
wait_for 120 "the measuring viewer did not end" eval '! kill -0 "$viewing" 2>/dev/null'
status=0
wait "$viewing" || status=$?
viewing=""
[ "$status" = 0 ] || failed "the measuring viewer ended with status $status"
grep -q "viewer: sound from 127.0.0.1:4714 (44100 Hz, 16-bit stereo) goes to the sound server" "$work/play.log" ||
  failed "the viewer did not play the sound on the sound server"
found=$(sed -n 's/^sound: *20 tones played in the guest, \([0-9]*\) found in the stream$/\1/p' "$work/play.log")
[ -n "$found" ] && [ "$found" -ge 18 ] || failed "the measure found too few of the 20 tones: $(grep '^sound' "$work/play.log")"
grep -q "^tone heard: " "$work/play.log" || failed "the measure did not time the tones as heard"
seen=$(sed -n 's/^input: *20 clicks sent to guest-painter, full screen in the guest; \([0-9]*\) repaints seen.*/\1/p' "$work/play.log")
[ -n "$seen" ] && [ "$seen" -ge 18 ] || failed "the measure saw too few of the 20 clicks repainted: $(grep '^input' "$work/play.log")"
grep -q "^full path: " "$work/play.log" || failed "the measure did not time the painter's animation"
# Every figure and verdict, from the frames' on.
sed -n '/^full path: /,$p' "$work/play.log" | grep -v '^viewer: ' | sed 's/^/viewer_audio:   /'
# A gap in a tone, where the playout buffer ran dry on a busy machine, leaves it one tone.
analyse raw "$work/play.raw" 0.3 >"$work/play.txt" || failed "numpy could not read $work/play.raw"
within "$(value tones "$work/play.txt")" 18 20 || failed "the sound server did not play the tones: $(cat "$work/play.txt")"
# Within 1 %: a 150 ms tone with an underrun's gap in it reads a few hertz off, while a wrong
# sample rate on the way (48000 for 44100) would put it 9 % off.
within "$(value frequency "$work/play.txt")" 990 1010 || failed "the tones played are not at 1 kHz: $(cat "$work/play.txt")"
echo "viewer_audio:   the sound server played $(value tones "$work/play.txt") tones at $(value frequency "$work/play.txt") Hz"
echo "viewer_audio: passed in $((SECONDS - started_at)) s after the boot"
