#!/usr/bin/env bash
# The same containment checks as guest_containment.sh, on the arm64 image, under qemu-user.
exec "$(dirname "$0")/guest_containment.sh" arm64
