#!/usr/bin/env bash
# Printing and speech reach the host app: boots kestrymgr in its sandbox beside the host app's
# stand-in (tools/host-app/) on the guest image (amd64 by default; arm64 under qemu-user, where
# only the printing is checked), and checks that
#   - lp of a 3-page PDF made in the guest arrives in the print folder as a PDF of 3 pages whose
#     text pdftotext reads back; its Chinese title arrives intact in the host's line and in the
#     PDF's own title, and a title that names other folders still gives a file in the print folder;
#   - a text file and a PostScript file print as PDFs, their pages kept, their text read back
#     from the pages' pictures;
#   - spd-say of an English and a Chinese sentence arrive at the host as their text (a quote and
#     "$(...)" in it unchanged) and are spoken into the speech file, a sound of about their length;
#   - Orca, started by the supervisor, speaks the title of a window opened and focused in the
#     guest, and stops speaking when a key is pressed;
#   - a job printed while the host app is away stays queued, and arrives once it is back.
# Needs root, the host build (with its JVM parts), and for arm64 the aarch64 build.
# Usage: tests/system/guest_print_speech.sh [amd64|arm64]
# No pipefail: the checks below stop reading early (grep -q), which ends the writer.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
. tools/sandbox/common.sh
. tests/support/sandbox-test.sh

arch=${1:-amd64}
prepare_guest_test guest_print_speech "$arch"
need_programs java:openjdk-17-jdk-headless pdftotext:poppler-utils pdfinfo:poppler-utils pdftoppm:poppler-utils \
  tesseract:tesseract-ocr soxi:sox
print_dir=$work/printed
speech_file=$work/speech.wav
host_again=""
stop_all_started() {
  [ -z "$host_again" ] || kill "$host_again" 2>/dev/null || true
  stop_sandbox
}
trap stop_all_started EXIT
boot_sandbox 120 --arch "$arch" --print-dir "$print_dir" --speech-file "$speech_file"
wait_for_shell_service
wait_for 60 "the guest's CUPS shows no queue host" eval 'in_guest velmira lpstat -p host >/dev/null 2>&1'
for socket in printer speech; do
  [ "$(stat -c %a "$sandbox_state/dev/socket/$socket")" = 600 ] ||
    failed "the host app's $socket socket is open to more than its one guest account"
done

# printed_line JOB-TITLE: the host's line for the job of that title, once it is there.
printed_line() { grep -F "host: print: job " "$log" | grep -F "\"$1\" from \"velmira\"" | tail -n 1; }
await_printed() {
  awaited=$1
  wait_for "$2" "the host's log shows no job \"$1\" stored" eval '[ -n "$(printed_line "$awaited")" ]'
  line=$(printed_line "$1")
  stored=${line##*: }
  [ "$(dirname "$stored")" = "$print_dir" ] && [ -f "$stored" ] ||
    failed "the job \"$1\" was not stored as a file of the print folder: $line"
}
# A PDF of three pages, each with its own line, and a Chinese title, made in the guest by hand.
make_pdf() {
  in_guest velmira python3 -c '
import sys
title, path = sys.argv[1], sys.argv[2]
objects = ["<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
kids = []
for page in range(1, 4):
    text = f"BT /F1 24 Tf 72 720 Td (Test page {page} of three) Tj ET"
    objects.append(f"<< /Length {len(text)} >>\nstream\n{text}\nendstream")
    objects.append(f"<< /Type /Page /Parent 8 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 1 0 R >> >> /Contents {len(objects)} 0 R >>")
    kids.append(f"{len(objects)} 0 R")
kids = " ".join(kids)
objects.append(f"<< /Type /Pages /Kids [{kids}] /Count 3 >>")
title = title.encode("utf-16-be").hex()
objects.append(f"<< /Title <feff{title}> >>")
objects.append("<< /Type /Catalog /Pages 8 0 R >>")
pdf, offsets = b"%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += f"{number} 0 obj\n{body}\nendobj\n".encode()
xref = len(pdf)
pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
pdf += b"".join(f"{offset:010d} 00000 n \n".encode() for offset in offsets)
pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 10 0 R /Info 9 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open(path, "wb").write(pdf)' "$1" "$2"
}

title="季度报告 ../../第一季"
make_pdf "$title" /tmp/three-pages.pdf
in_guest velmira lp -t "$title" /tmp/three-pages.pdf >/dev/null
await_printed "$title" 60
[ "$(pdfinfo "$stored" | sed -n 's/^Pages: *//p')" = 3 ] || failed "the stored job has not 3 pages: $(pdfinfo "$stored" 2>&1)"
[ "$(pdfinfo "$stored" | sed -n 's/^Title: *//p')" = "$title" ] ||
  failed "the stored job's own title is not \"$title\": $(pdfinfo "$stored" 2>&1 | grep Title)"
text=$(pdftotext "$stored" -)
for page in 1 2 3; do
  grep -q "Test page $page of three" <<<"$text" || failed "pdftotext reads no page $page from the stored job: $text"
done
grep -qF ", 3 pages, " <<<"$line" || failed "the host's line does not count 3 pages: $line"
echo "guest_print_speech: lp of a 3-page PDF arrived as ${stored#"$top/"}, its Chinese title intact"

# Text and PostScript print too, through CUPS's filters: each as a PDF of two pages that reads as
# what was printed. CUPS's text filter embeds its font without a map back to the characters, so
# the pages are read as a person reads them: rendered, and recognised.
printf 'The first page of a text file.\fAnd its second page.\n' | in_guest velmira sh -c 'cat >/tmp/notes.txt'
printf '%s\n' '%!PS' '/Helvetica findfont 24 scalefont setfont' \
  '72 720 moveto (The first page of a text file.) show showpage' '72 720 moveto (And its second page.) show showpage' |
  in_guest velmira sh -c 'cat >/tmp/notes.ps'
for kind in txt ps; do
  in_guest velmira lp -t "notes.$kind" "/tmp/notes.$kind" >/dev/null
  await_printed "notes.$kind" 60
  [ "$(head -c 5 "$stored")" = "%PDF-" ] || failed "notes.$kind was not stored as a PDF"
  [ "$(pdfinfo "$stored" | sed -n 's/^Pages: *//p')" = 2 ] || failed "notes.$kind was not stored with its 2 pages"
  pdftoppm -r 150 -png "$stored" "$work/notes-$kind"
  text=$(for page in "$work/notes-$kind"-*.png; do tesseract "$page" - 2>/dev/null; done)
  grep -q 'The first page of a text file.' <<<"$text" && grep -q 'And its second page.' <<<"$text" ||
    failed "the job of notes.$kind does not read as what was printed: $text"
done
echo "guest_print_speech: a text file and a PostScript file printed as PDFs of 2 pages"

if [ "$arch" = amd64 ]; then
  # spoken_line TEXT: the host's line for the utterance holding TEXT.
  spoken_line() { grep -F "host: speech: " "$log" | grep -F -- "$1" | tail -n 1; }
  seconds_of() { sed -n 's/.* spoken, \([0-9.]*\) s$/\1/p' <<<"$1"; }
  english="It's a test of the speech, with \$(id) in it."
  tools/sandbox/send.sh "spd-say -w -l en \"It's a test of the speech, with \\\$(id) in it.\"" >/dev/null
  wait_for 30 "the host's log shows no English utterance spoken" eval '[ -n "$(seconds_of "$(spoken_line "$english")")" ]'
  english_seconds=$(seconds_of "$(spoken_line "$english")")
  tools/sandbox/send.sh 'spd-say -w -l zh "你好世界，今天天气很好"' >/dev/null
  wait_for 30 "the host's log shows no Chinese utterance spoken" eval '[ -n "$(seconds_of "$(spoken_line 今天天气很好)")" ]'
  chinese_line=$(spoken_line 今天天气很好)
  grep -qF '[cmn] "你好世界' <<<"$chinese_line" || failed "the Chinese utterance was not spoken in Mandarin: $chinese_line"
  chinese_seconds=$(seconds_of "$chinese_line")
  # A sentence of ten words or six syllables takes a second or more, and far less than ten.
  awk -v e="$english_seconds" -v c="$chinese_seconds" 'BEGIN { exit !(e > 1 && e < 10 && c > 1 && c < 10) }' ||
    failed "the utterances lasted $english_seconds and $chinese_seconds s, not a second or a few"
  file_seconds=$(soxi -D "$speech_file")
  awk -v f="$file_seconds" -v e="$english_seconds" -v c="$chinese_seconds" 'BEGIN { exit !(f >= e + c - 0.1) }' ||
    failed "the speech file holds $file_seconds s, less than the $english_seconds and $chinese_seconds s spoken"
  loudness=$(sox "$speech_file" -n stat 2>&1 | sed -n 's/^RMS *amplitude: *//p')
  awk -v l="$loudness" 'BEGIN { exit !(l > 0.01) }' || failed "the speech file is silent (RMS amplitude $loudness)"
  echo "guest_print_speech: spd-say's English ($english_seconds s) and Chinese ($chinese_seconds s) were spoken into the speech file"

  # Orca speaks what a person meets: a dialog that opens and takes the focus, its title and its
  # long text, for many seconds; a key press stops it. Weston gives a window the keyboard focus
  # only while an RDP client is connected: one stays connected for this part, and presses the
  # key when it is told to (the desktop's Wayland, since Xwayland's MIT-SHM fails GTK's windows).
  rm -f "$sandbox_ports"/rdp-*
  tools/sandbox/client.sh -- "$top/tests/support/rdp-keys.sh" "key ctrl" >>"$log" 2>&1 &
  relay=$!
  wait_for 90 "no RDP client connected to the desktop" test -e "$sandbox_ports/rdp-connected"
  window_title="Orca 测试窗口"
  before=$(soxi -D "$speech_file")
  message="This dialog's message is long, so that the screen reader is still reading it when a key is pressed, many seconds after it began: one, two, three, four, five, six, seven, eight, nine, ten, eleven, twelve, thirteen, fourteen, fifteen, sixteen."
  tools/sandbox/send.sh "GDK_BACKEND=wayland setsid python3 -c '
import gi, sys
gi.require_version(\"Gtk\", \"3.0\")
from gi.repository import Gtk
dialog = Gtk.MessageDialog(message_type=Gtk.MessageType.INFO, buttons=Gtk.ButtonsType.OK, text=sys.argv[1], title=sys.argv[1])
dialog.format_secondary_text(sys.argv[2])
dialog.run()' '$window_title' \"$message\" >/tmp/dialog.log 2>&1 &" >/dev/null
  # Orca reads the dialog's title and message as one utterance, after a short one of its kind: it
  # is being read once the speech file has grown by more than both would take to start it.
  speech_grown() { awk -v b="$before" -v f="$(soxi -D "$speech_file")" 'BEGIN { exit !(f > b + 5) }'; }
  wait_for 60 "Orca did not read the dialog" speech_grown
  : >"$sandbox_ports/rdp-go-1"
  wait_for 10 "the RDP client did not press the key" test -e "$sandbox_ports/rdp-done-1"
  speech_stopped() { grep -F "host: speech: " "$log" | grep -F "$window_title" | grep -q " stopped after "; }
  wait_for 10 "the host did not stop reading the dialog's title and message when a key was pressed" speech_stopped
  echo "guest_print_speech: Orca read the dialog that opened, and stopped at a key press"
fi

# Away: the host app ends (removing its sockets); a job printed then waits in the guest's queue;
# a host app started again takes it.
host_app=$(pgrep -f -- "-cp $top/build/host/host-bridge/dorvane-jni.jar:.* HostApp ashmem2") ||
  failed "no host app runs beside the sandbox"
kill -TERM "$host_app"
wait_for 30 "the host app did not end" eval '! kill -0 "$host_app" 2>/dev/null'
[ ! -e "$sandbox_state/dev/socket/printer" ] || failed "the host app left its printer socket behind"
queued=$(in_guest velmira lp -t "while away" /tmp/notes.txt | sed -n 's/.* host-\([0-9]*\) .*/\1/p')
[ -n "$queued" ] || failed "lp did not queue the job printed while the host app is away"
wait_for 60 "CUPS's log does not show the backend asking to try job $queued again later" \
  grep -q "\[Job $queued\] Backend returned status 6 (retry job later)" "$sandbox_state/var/log/cups/error_log"
[ -z "$(printed_line "while away")" ] || failed "a job was stored while the host app was away"
exec {says}< <(cd "$sandbox_state/dev/socket" &&
  exec "${host_app_command[@]}" --printer printer --print-dir "$print_dir" 2> >(exec sed -u "s/^/host: /" >>"$log"))
host_again=$!
IFS= read -r -t 60 -u "$says" said || true
[ "${said:-}" = ready ] || failed "the host app did not start again"
open_service_sockets "$sandbox_state/dev/socket"
await_printed "while away" 60
echo "guest_print_speech: a job printed while the host app was away arrived once it was back"
