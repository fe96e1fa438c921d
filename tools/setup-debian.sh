#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian 12 machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

need_arch() {
  dpkg --print-foreign-architectures | grep -qx "$1" || { dpkg --add-architecture "$1"; echo added; }
}

added=""
added+=$(need_arch i386)
added+=$(need_arch arm64)

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libcap-dev libpng-dev libyuv-dev
  openjdk-17-jdk-headless
  xvfb x11-apps libx11-dev libxext-dev
  g++-i686-linux-gnu g++-aarch64-linux-gnu qemu-user
  libc6:i386 libstdc++6:i386 libgtest-dev:i386
  libc6:arm64 libstdc++6:arm64 libcap-dev:arm64 libgtest-dev:arm64
  logrotate socat
  # The guest desktop in its sandbox (tools/run.sh, tests/system/): the guest's image is built
  # with mmdebstrap (arch-test checks that arm64 programs run, under qemu-user); the desktop's
  # programs are the image's own, none is installed here. Its seccomp filters are written by a
  # program of the host build with libseccomp (tools/sandbox-filter/). Seeing the desktop over RDP.
  bubblewrap openssl mmdebstrap arch-test libseccomp-dev
  freerdp2-x11 xvfb x11-apps netpbm xauth
  # Typing and clicking at that RDP client; reading the guest's Chinese text back from its
  # screenshots (OCR).
  xdotool tesseract-ocr tesseract-ocr-chi-sim
  # The viewer (tools/viewer/): an RDP client on FreeRDP in an X window; its test's private
  # loopback (the Weston it watches there is the guest image's).
  freerdp2-dev libx11-dev libxext-dev iproute2
  # The viewer plays the guest's sound on this machine's sound server through libpulse's simple
  # API (a tool's library: nothing that ships links it). Its test plays it on a PulseAudio of its
  # own, records that with parec, and finds the tones in what came with numpy.
  libpulse-dev pulseaudio pulseaudio-utils python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif [ -n "$added" ]; then
  apt-get update -qq
fi

# The aarch64 configuration's tests run under a static qemu-user (tools/emulated-run.sh), the
# sandbox's: unpacked from Debian's package into the machine's cache, since the package installed
# would register its handlers in the machine's own binfmt_misc.
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/sandbox/common.sh"
qemu_static arm64 >/dev/null
