#include "child_capabilities.h"

#include <kestry_sys.h>
#include <sys/prctl.h>

#include <type_traits>

#include "wil.h"

namespace kestrymgr {

CapabilityPlan::CapabilityPlan(const std::vector<int>& caps, uid_t uid) : m_caps(caps) {
  if (caps.empty()) return;
  m_state = sys::cap_get_proc();
  THROW_LAST_ERROR_IF(m_state == nullptr);
  try {
    // setuid to an account other than root clears the effective set of a process that keeps its
    // capabilities; the child then raises only the listed ones there.
    if (uid != 0) THROW_LAST_ERROR_IF(cap_clear_flag(m_state, CAP_EFFECTIVE) < 0);
    // The list is handed to libcap as it stands: its capability numbers are plain ints.
    static_assert(std::is_same_v<cap_value_t, int>);
    const int count = static_cast<int>(caps.size());
    for (const cap_flag_t flag : {CAP_PERMITTED, CAP_EFFECTIVE, CAP_INHERITABLE}) {
      THROW_LAST_ERROR_IF(sys::cap_set_flag(m_state, flag, count, caps.data(), CAP_SET) < 0);
    }
  } catch (...) {
    sys::cap_free(m_state);
    throw;
  }
}

CapabilityPlan::~CapabilityPlan() {
  if (m_state != nullptr) sys::cap_free(m_state);
}

int CapabilityPlan::KeepAcrossUserChange() const noexcept {
  return Empty() ? 0 : sys::prctl(PR_SET_KEEPCAPS, 1UL);
}

int CapabilityPlan::Apply() const noexcept { return Empty() ? 0 : sys::cap_set_proc(m_state); }

int CapabilityPlan::RaiseAmbient() const noexcept {
  for (const cap_value_t cap : m_caps) {
    if (sys::cap_set_ambient(cap, CAP_SET) < 0) return -1;
  }
  return 0;
}

}  // namespace kestrymgr
