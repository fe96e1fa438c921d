#pragma once

// The seccomp filters that the guest's sandbox can run under, by name (tools/sandbox/boot.sh
// asks for them by these names). Each changes the answer of a few calls and lets every other
// pass, in every calling convention of the machine.

#include <cstdint>
#include <span>
#include <string_view>

#include "seccomp_filter.h"

namespace sandbox_filter {

struct GuestFilter {
  std::string_view name;
  void (*add_rules)(SeccompFilter&);
};

std::span<const GuestFilter> GuestFilters();

// The filter called `name`; nullptr when there is none.
const GuestFilter* FindGuestFilter(std::string_view name);

// Writes the program of `filter` for a machine whose own convention is `machine` (an SCMP_ARCH_*
// token) to `fd`. Throws std::system_error.
void WriteGuestFilter(const GuestFilter& filter, uint32_t machine, int fd);

}  // namespace sandbox_filter
