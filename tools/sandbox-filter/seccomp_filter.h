#pragma once

// A seccomp filter under construction with libseccomp: every call passes unless a rule gives it
// another answer, and the rules hold for every calling convention that programs on a given
// machine can use, not only the machine's own. A filter installed for x86-64 alone would let a
// 32-bit x86 or x32 program of the guest through untouched, or kill it, as the filter chose.
//
//   SeccompFilter filter(seccomp_arch_native());
//   filter.Answer(SCMP_SYS(shmget), SCMP_ACT_ERRNO(ENOSYS));
//   filter.Answer(SCMP_SYS(getsockopt), SCMP_ACT_ERRNO(ENOPROTOOPT), {ArgumentIs(1, SOL_SOCKET)});
//   filter.Write(STDOUT_FILENO);  // classic BPF, as the kernel and bwrap take it
//
// Every method throws std::system_error with libseccomp's error when libseccomp refuses.

#include <seccomp.h>

#include <cstdint>
#include <initializer_list>

namespace sandbox_filter {

// A comparison for a rule: the call's argument `index` (0 for the first) is `value`. libseccomp's
// own SCMP_A1(SCMP_CMP_EQ, value) leaves out the second datum, which compilers warn of.
constexpr scmp_arg_cmp ArgumentIs(unsigned index, uint64_t value) { return {index, SCMP_CMP_EQ, value, 0}; }

class SeccompFilter {
 public:
  // An empty filter, letting everything pass, for the conventions of `machine` (a libseccomp
  // SCMP_ARCH_* token): the kernel of an x86-64 machine also takes 32-bit x86 and x32 calls, and
  // that of an AArch64 machine 32-bit Arm ones.
  explicit SeccompFilter(uint32_t machine);
  ~SeccompFilter();
  SeccompFilter(const SeccompFilter&) = delete;
  SeccompFilter& operator=(const SeccompFilter&) = delete;

  // From now on `syscall` (SCMP_SYS(name)) gets `action` (SCMP_ACT_*) when every comparison of
  // `args` holds, in each convention. libseccomp also covers the call where it reaches the kernel
  // through a multiplexer (ipc() and socketcall() on 32-bit x86), as far as a filter can see.
  void Answer(int syscall, uint32_t action, std::initializer_list<scmp_arg_cmp> args = {});

  // Writes the filter's program to `fd`.
  void Write(int fd) const;

 private:
  scmp_filter_ctx m_ctx;
};

}  // namespace sandbox_filter
