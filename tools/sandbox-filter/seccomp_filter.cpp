#include "seccomp_filter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace sandbox_filter {

namespace {

// libseccomp answers a negative errno.
void Check(int result, const std::string& what) {
  if (result < 0) throw std::system_error(-result, std::generic_category(), what);
}

// The calling conventions that programs on `machine` can use, its own first.
std::vector<uint32_t> MachineConventions(uint32_t machine) {
  switch (machine) {
    case SCMP_ARCH_X86_64:
      return {SCMP_ARCH_X86_64, SCMP_ARCH_X86, SCMP_ARCH_X32};
    case SCMP_ARCH_AARCH64:
      return {SCMP_ARCH_AARCH64, SCMP_ARCH_ARM};
    default:
      return {machine};
  }
}

}  // namespace

SeccompFilter::SeccompFilter(uint32_t machine) : m_ctx(seccomp_init(SCMP_ACT_ALLOW)) {
  if (m_ctx == nullptr) throw std::system_error(ENOMEM, std::generic_category(), "seccomp_init");
  try {
    // A convention the filter does not know passes, as every call it has no rule for: the
    // filters change a few answers and are no wall, and libseccomp's own choice, to kill the
    // caller, would end any program of a convention left out here.
    Check(seccomp_attr_set(m_ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW), "seccomp_attr_set(ACT_BADARCH)");
    // Before any rule: libseccomp gives a convention only the rules added after it.
    const std::vector<uint32_t> conventions = MachineConventions(machine);
    for (const uint32_t convention : conventions) {
      const int added = seccomp_arch_add(m_ctx, convention);
      if (added != -EEXIST) Check(added, "seccomp_arch_add(" + std::to_string(convention) + ")");
    }
    // seccomp_init starts with the build's own convention, which need not be one of the machine's.
    if (std::find(conventions.begin(), conventions.end(), seccomp_arch_native()) == conventions.end()) {
      Check(seccomp_arch_remove(m_ctx, SCMP_ARCH_NATIVE), "seccomp_arch_remove");
    }
  } catch (...) {
    seccomp_release(m_ctx);
    throw;
  }
}

SeccompFilter::~SeccompFilter() { seccomp_release(m_ctx); }

void SeccompFilter::Answer(int syscall, uint32_t action, std::initializer_list<scmp_arg_cmp> args) {
  const int added =
      seccomp_rule_add_array(m_ctx, action, syscall, static_cast<unsigned>(args.size()), args.begin());
  if (added < 0) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, syscall);
    const std::string call = name != nullptr ? name : std::to_string(syscall);
    std::free(name);
    Check(added, "seccomp_rule_add(" + call + ")");
  }
}

void SeccompFilter::Write(int fd) const { Check(seccomp_export_bpf(m_ctx, fd), "seccomp_export_bpf"); }

}  // namespace sandbox_filter
