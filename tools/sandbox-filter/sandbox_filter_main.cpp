// sandbox-filter NAME
// Writes the seccomp program of the sandbox's filter NAME (classic BPF, as bwrap's
// --add-seccomp-fd reads it) to standard output, for every calling convention of this machine.
// The names are those of guest_filters.cpp: emulation, no-sysv-shm.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "guest_filters.h"

namespace {

int Usage() {
  std::string names;
  for (const sandbox_filter::GuestFilter& filter : sandbox_filter::GuestFilters()) {
    names += names.empty() ? "" : " | ";
    names += filter.name;
  }
  std::fprintf(stderr, "usage: sandbox-filter %s\n", names.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  const sandbox_filter::GuestFilter* filter = sandbox_filter::FindGuestFilter(argv[1]);
  if (filter == nullptr) return Usage();
  try {
    sandbox_filter::WriteGuestFilter(*filter, seccomp_arch_native(), STDOUT_FILENO);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "sandbox-filter: %s\n", e.what());
    return 1;
  }
  return 0;
}
