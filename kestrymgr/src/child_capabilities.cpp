/*
 * Carries chosen capabilities through a user change in two calls: a process flag first stops
 * setuid from emptying the permitted set, and afterwards the sets are rebuilt from the process's
 * current state.
 */
#include "child_capabilities.h"

#include <kestry_sys.h>
#include <sys/prctl.h>

#include <cerrno>
#include <memory>
#include <type_traits>

#include "wil.h"

namespace kestrymgr {
namespace {

// Ties the libcap state to its scope, so that a throw from a failed call still frees it.
struct CapStateFree {
  void operator()(_cap_struct* state) const { sys::cap_free(state); }
};
using CapState = std::unique_ptr<_cap_struct, CapStateFree>;

}  // namespace

void KeepCapabilitiesAcrossUserChange(const std::vector<int>& caps) {
  if (caps.empty()) return;
  THROW_LAST_ERROR_IF(sys::prctl(PR_SET_KEEPCAPS, 1UL) < 0);
}

void RaiseCapabilities(const std::vector<int>& caps) {
  if (caps.empty()) return;
  const CapState state(sys::cap_get_proc());
  THROW_LAST_ERROR_IF(state == nullptr);
  // The list is handed to libcap as it stands: its capability numbers are plain ints.
  static_assert(std::is_same_v<cap_value_t, int>);
  const cap_value_t* values = caps.data();
  const int count = static_cast<int>(caps.size());
  for (const cap_flag_t flag : {CAP_PERMITTED, CAP_EFFECTIVE, CAP_INHERITABLE}) {
    THROW_LAST_ERROR_IF(sys::cap_set_flag(state.get(), flag, count, values, CAP_SET) < 0);
  }
  THROW_LAST_ERROR_IF(sys::cap_set_proc(state.get()) < 0);
  // Ambient comes last: the kernel refuses a capability that is not yet both permitted and
  // inheritable.
  for (const cap_value_t cap : caps) {
    THROW_LAST_ERROR_IF(sys::cap_set_ambient(cap, CAP_SET) < 0);
  }
}

}  // namespace kestrymgr
