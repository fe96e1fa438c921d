#include "guest_filters.h"

#include <sys/socket.h>

#include <cerrno>

namespace sandbox_filter {

namespace {

// For an emulated guest. Debian 12's qemu-user passes getsockopt(SO_PEERGROUPS) on with room for
// one int and does not hand back the length the kernel asks for; sd-bus (fcitx5's D-Bus library)
// grows its buffer by that length after each ERANGE, so it would ask again forever, a core at
// full load. The call fails as on a kernel before Linux 4.13, and D-Bus clients and the bus go on
// without the peer's group list. The emulator's calls are the machine's own. On 32-bit x86 the
// rule reaches the direct call alone: Debian 12's C library makes it through socketcall() there,
// which passes the option in memory, out of a filter's sight.
void AddEmulationRules(SeccompFilter& filter) {
  filter.Answer(SCMP_SYS(getsockopt), SCMP_ACT_ERRNO(ENOPROTOOPT),
                {ArgumentIs(1, SOL_SOCKET), ArgumentIs(2, SO_PEERGROUPS)});
}

// The guest's System V shared memory is served by the host bridge, not by the kernel: the
// kernel's calls fail as on a kernel built without them, so that no program of the guest makes
// a segment that the other side cannot see. On 32-bit x86 the rules cover the ipc() multiplexer
// too, through which the C library makes these calls there.
void AddNoSysvShmRules(SeccompFilter& filter) {
  filter.Answer(SCMP_SYS(shmget), SCMP_ACT_ERRNO(ENOSYS));
  filter.Answer(SCMP_SYS(shmat), SCMP_ACT_ERRNO(ENOSYS));
  filter.Answer(SCMP_SYS(shmdt), SCMP_ACT_ERRNO(ENOSYS));
  filter.Answer(SCMP_SYS(shmctl), SCMP_ACT_ERRNO(ENOSYS));
}

constexpr GuestFilter kGuestFilters[] = {
    {"emulation", AddEmulationRules},
    {"no-sysv-shm", AddNoSysvShmRules},
};

}  // namespace

std::span<const GuestFilter> GuestFilters() { return kGuestFilters; }

const GuestFilter* FindGuestFilter(std::string_view name) {
  for (const GuestFilter& filter : kGuestFilters) {
    if (filter.name == name) return &filter;
  }
  return nullptr;
}

void WriteGuestFilter(const GuestFilter& filter, uint32_t machine, int fd) {
  SeccompFilter seccomp(machine);
  filter.add_rules(seccomp);
  seccomp.Write(fd);
}

}  // namespace sandbox_filter
