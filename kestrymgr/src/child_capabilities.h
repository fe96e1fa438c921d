#pragma once

#include <vector>

// Capabilities that a launched child keeps across its change of account. Both steps do nothing,
// and make no capability call at all, for an empty list.
namespace kestrymgr {

// Before the account switch: keep the permitted set across setuid.
void KeepCapabilitiesAcrossUserChange(const std::vector<int>& caps);

// After the account switch: raise `caps` in the permitted, effective and inheritable sets, apply
// them, then raise each in the ambient set, so that the program keeps them after its exec.
// Throws wil::ResultException on a failed call.
void RaiseCapabilities(const std::vector<int>& caps);

}  // namespace kestrymgr
