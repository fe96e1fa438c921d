#pragma once

// Runs a seccomp program (classic BPF) on one call as the kernel would, and returns the action it
// ends with (SECCOMP_RET_*, with its data). The filters' tests use it for the calling conventions
// that the machine they run on cannot make: x32 (off in most kernels) and another machine's.
//
// It knows the instructions that libseccomp writes for our filters: word loads from the call's
// data, the comparisons with a constant, jumps and constant answers. It throws
// std::invalid_argument on any other instruction, so that a program it cannot judge fails the
// test rather than passing it, and on what the kernel would refuse to install: a load or a jump
// out of bounds, a program that ends without an answer.

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstdint>
#include <span>

uint32_t RunSeccompProgram(std::span<const sock_filter> program, const seccomp_data& call);
