#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks: for the main job (tools/run.sh: the build, the guest
# desktop in its sandbox, the viewer), or with --tests also for every test configuration and the
# benchmarks (tools/test.sh). Safe to run again: apt-get skips what is already there. It says in
# one line what it does; apt's own output goes to build/setup-debian.log, shown when apt fails.
# Usage: tools/setup-debian.sh [--tests]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

case ${1:-} in
  "") tests="" ;;
  --tests) tests=yes ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git
  # The host configuration's own tests and benchmarks are part of its build.
  libgtest-dev libgmock-dev libbenchmark-dev
  libcap-dev libpng-dev libyuv-dev
  # The JNI entry points in a real JVM, and the host app's stand-in beside the guest, which
  # speaks the guest's screen reader with espeak-ng and counts the pages it prints with pdfinfo.
  openjdk-17-jdk-headless espeak-ng poppler-utils
  libx11-dev libxext-dev
  # The AArch64 supervisor and guest shim, for the arm64 guest.
  g++-aarch64-linux-gnu libc6:arm64 libstdc++6:arm64 libcap-dev:arm64 libgtest-dev:arm64
  # The guest desktop in its sandbox: the guest's image is built with mmdebstrap (arch-test
  # checks that arm64 programs run, under qemu-user); the desktop's programs are the image's
  # own, none is installed here. Its seccomp filters are written by a program of the host build
  # with libseccomp (tools/sandbox-filter/). The port relays and forwarders are socat's. The
  # guest's network is slirp4netns's, user-mode networking. Seeing the desktop over RDP.
  bubblewrap openssl mmdebstrap arch-test libseccomp-dev socat slirp4netns
  freerdp2-x11 xvfb x11-apps netpbm xauth
  # The viewer (tools/viewer/): an RDP client on FreeRDP in an X window, which plays the guest's
  # sound on this machine's sound server through libpulse's simple API (a tool's library:
  # nothing that ships links it).
  freerdp2-dev libpulse-dev
)
if [ -n "$tests" ]; then
  packages+=(
    # The fuzz configuration and the format check.
    clang libclang-rt-14-dev clang-format
    # The host bridge as it ships, for 32-bit x86, under qemu-i386.
    g++-i686-linux-gnu qemu-user libc6:i386 libstdc++6:i386 libgtest-dev:i386
    # Debian's logrotate on the guest's rotation configuration.
    logrotate
    # Typing and clicking at the screenshot's RDP client; reading the guest's Chinese text back
    # from its screenshots (OCR); the viewer test's private loopback.
    xdotool tesseract-ocr tesseract-ocr-chi-sim iproute2
    # The viewer's sound test plays it on a PulseAudio of its own, records that with parec, and
    # finds the tones in what came with numpy.
    pulseaudio pulseaudio-utils python3-numpy
    # The print and speech test measures the speech file (sox's soxi and stat).
    sox
  )
fi

# need_arch ARCH: Debian's packages of ARCH may be installed; says "added" when they could not yet.
need_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" || { dpkg --add-architecture "$1"; echo added; }
}
added=$(need_arch arm64)
[ -z "$tests" ] || added+=$(need_arch i386)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

mkdir -p "$top/build"
log=$top/build/setup-debian.log
# apt_quietly MESSAGE COMMAND...: one line that says what happens, the command's output in $log.
apt_quietly() {
  echo "setup: $1 (apt's output: ${log#"$top/"})" >&2
  if ! "${@:2}" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "setup: apt failed; its whole output is in $log" >&2
    exit 1
  fi
}
if [ ${#missing[@]} -gt 0 ]; then
  : >"$log"
  export DEBIAN_FRONTEND=noninteractive
  apt_quietly "updating the package lists" apt-get update
  apt_quietly "installing ${#missing[@]} packages: ${missing[*]}" \
    apt-get install -y --no-install-recommends "${missing[@]}"
elif [ -n "$added" ]; then
  : >"$log"
  apt_quietly "updating the package lists for the architectures added" apt-get update
fi

# The arm64 guest, and the aarch64 configuration's tests (tools/emulated-run.sh), run under a
# static qemu-user: unpacked from Debian's package into the machine's cache, since the package
# installed would register its handlers in the machine's own binfmt_misc.
. "$top/tools/sandbox/common.sh"
qemu_static arm64 >/dev/null
