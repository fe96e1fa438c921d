/*
 * Interprets a classic BPF program over one seccomp_data record, with a single 32-bit accumulator
 * as its only state. RunSeccompProgram steps through the instructions, LoadWord fills the
 * accumulator from the record and Holds decides the conditional jumps. Whatever they cannot carry
 * out ends in Refuse, which throws with the instruction's index.
 */
#include "seccomp_program_run.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void Refuse(const std::string& why, size_t at) {
  throw std::invalid_argument("seccomp program, instruction " + std::to_string(at) + ": " + why);
}

uint32_t LoadWord(const seccomp_data& call, uint32_t offset, size_t at) {
  // The record is 64 bytes, so 60 is the last offset accepted. Subtracting from the size, rather
  // than adding 4 to the offset, keeps a huge offset from wrapping round.
  if (offset % 4 != 0 || offset > sizeof call - 4) Refuse("a load at offset " + std::to_string(offset), at);
  uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(&call) + offset, sizeof word);
  return word;
}

// Whether the comparison of `code` holds for `a` and `k`.
bool Holds(uint16_t code, uint32_t a, uint32_t k, size_t at) {
  switch (code) {
    case BPF_JMP | BPF_JEQ | BPF_K:
      return a == k;
    case BPF_JMP | BPF_JGT | BPF_K:
      return a > k;
    case BPF_JMP | BPF_JGE | BPF_K:
      return a >= k;
    case BPF_JMP | BPF_JSET | BPF_K:
      return (a & k) != 0;
  }
  Refuse("the jump " + std::to_string(code), at);
}

}  // namespace

uint32_t RunSeccompProgram(std::span<const sock_filter> program, const seccomp_data& call) {
  uint32_t a = 0;
  for (size_t at = 0; at < program.size(); ++at) {
    const sock_filter& instruction = program[at];
    switch (instruction.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        a = LoadWord(call, instruction.k, at);
        continue;
      case BPF_ALU | BPF_AND | BPF_K:
        a &= instruction.k;
        continue;
      case BPF_RET | BPF_K:
        return instruction.k;
    }
    if (BPF_CLASS(instruction.code) != BPF_JMP)
      Refuse("the instruction " + std::to_string(instruction.code), at);
    // An unconditional jump takes its distance from the 32-bit k, and must be told apart first,
    // since Holds would refuse it.
    const size_t skip = BPF_OP(instruction.code) == BPF_JA              ? instruction.k
                        : Holds(instruction.code, a, instruction.k, at) ? instruction.jt
                                                                        : instruction.jf;
    // In a program of 5, the jump at 2 may skip 0 or 1; skipping 2 would land on 5.
    if (skip >= program.size() - at - 1) Refuse("a jump past the end", at);
    at += skip;
  }
  Refuse("the program ends without an answer", program.size());
}
