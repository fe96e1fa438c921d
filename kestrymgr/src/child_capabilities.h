#pragma once

#include <sys/capability.h>

#include <vector>

// Capabilities that a launched child keeps across its change of account. The state the child ends
// up with is built by the parent, where allocating is safe: the child of a process with threads
// only applies it. An empty list makes no capability call at all.
namespace kestrymgr {

class CapabilityPlan {
 public:
  // Reads this process's capability state and makes of it what the child must hold after its
  // switch to the account `uid`: the permitted and inheritable sets it keeps, the effective set
  // that setuid clears (for an account other than root), and `caps` raised in all three. Throws
  // wil::ResultException on a failed call. `caps` must outlive the plan.
  CapabilityPlan(const std::vector<int>& caps, uid_t uid);
  ~CapabilityPlan();
  CapabilityPlan(const CapabilityPlan&) = delete;
  CapabilityPlan& operator=(const CapabilityPlan&) = delete;

  bool Empty() const { return m_caps.empty(); }

  // In the child, before the account switch: keep the permitted set across setuid. 0, or -1 with
  // errno set.
  int KeepAcrossUserChange() const noexcept;
  // In the child, after the account switch: applies the state; 0, or -1 with errno set.
  int Apply() const noexcept;
  // Then raises each listed capability in the ambient set, so that the program keeps them after
  // its exec; 0, or -1 with errno set.
  int RaiseAmbient() const noexcept;

 private:
  const std::vector<int>& m_caps;
  cap_t m_state = nullptr;
};

}  // namespace kestrymgr
