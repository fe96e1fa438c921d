#!/usr/bin/env bash
# The printing checks of guest_print_speech.sh on the arm64 image, under qemu-user: the guest's
# CUPS and backend, arm64 programs, print to this machine's host app.
exec "$(dirname "$0")/guest_print_speech.sh" arm64
