#!/usr/bin/env bash
# The same checks as guest_shm_bridge.sh, on the arm64 image, under qemu-user: the AArch64 shim in
# the guest speaks to this machine's build of the library.
exec "$(dirname "$0")/guest_shm_bridge.sh" arm64
