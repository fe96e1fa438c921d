// The programs of the guest's filters, judged call by call for every calling convention of both
// machines the sandbox runs on, including those that this machine's kernel cannot show: x32 is
// off in most kernels, and another machine's calls never come here. What the kernel itself
// answers, where it can, is sandbox_filter_test's. The call numbers are the kernels' own tables'.

#include "guest_filters.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "seccomp_program_run.h"

namespace {

using sandbox_filter::FindGuestFilter;
using sandbox_filter::WriteGuestFilter;

constexpr uint32_t kPasses = SECCOMP_RET_ALLOW;
constexpr uint32_t kNoSys = SECCOMP_RET_ERRNO | ENOSYS;
constexpr uint32_t kNoProtoOpt = SECCOMP_RET_ERRNO | ENOPROTOOPT;

// x32 calls come as x86-64 ones (AUDIT_ARCH_X86_64), their numbers with this bit set.
constexpr int kX32 = 0x40000000;
constexpr uint64_t kSolSocket = 1, kSolTcp = 6, kSoPeerCred = 17, kSoPeerGroups = 59;
// The ipc() multiplexer's first argument: which call it makes.
constexpr uint64_t kIpcMsgGet = 13, kIpcShmAt = 21, kIpcShmDt = 22, kIpcShmGet = 23, kIpcShmCtl = 24;

struct CallCase {
  const char* call;
  uint32_t convention;  // as the kernel tells the filter (AUDIT_ARCH_*)
  int nr;
  std::vector<uint64_t> args;
  uint32_t expected;
};

struct FilterCase {
  const char* machine_name;
  uint32_t machine;  // the machine that the program is written for (SCMP_ARCH_*)
  const char* filter;
  std::vector<CallCase> calls;
};

const FilterCase kCases[] = {
    // An x86-64 machine: x86-64, 32-bit x86 (direct and through ipc()) and x32 programs.
    {"x86-64",
     SCMP_ARCH_X86_64,
     "no-sysv-shm",
     {
         {"x86-64 shmget", AUDIT_ARCH_X86_64, 29, {}, kNoSys},
         {"x86-64 shmat", AUDIT_ARCH_X86_64, 30, {}, kNoSys},
         {"x86-64 shmctl", AUDIT_ARCH_X86_64, 31, {}, kNoSys},
         {"x86-64 shmdt", AUDIT_ARCH_X86_64, 67, {}, kNoSys},
         {"x86-64 getpid", AUDIT_ARCH_X86_64, 39, {}, kPasses},
         {"x86-64 msgget", AUDIT_ARCH_X86_64, 68, {}, kPasses},
         {"x32 shmget", AUDIT_ARCH_X86_64, kX32 | 29, {}, kNoSys},
         {"x32 shmat", AUDIT_ARCH_X86_64, kX32 | 30, {}, kNoSys},
         {"x32 shmctl", AUDIT_ARCH_X86_64, kX32 | 31, {}, kNoSys},
         {"x32 shmdt", AUDIT_ARCH_X86_64, kX32 | 67, {}, kNoSys},
         {"x32 getpid", AUDIT_ARCH_X86_64, kX32 | 39, {}, kPasses},
         {"i386 shmget", AUDIT_ARCH_I386, 395, {}, kNoSys},
         {"i386 shmctl", AUDIT_ARCH_I386, 396, {}, kNoSys},
         {"i386 shmat", AUDIT_ARCH_I386, 397, {}, kNoSys},
         {"i386 shmdt", AUDIT_ARCH_I386, 398, {}, kNoSys},
         {"i386 ipc(SHMAT)", AUDIT_ARCH_I386, 117, {kIpcShmAt}, kNoSys},
         {"i386 ipc(SHMDT)", AUDIT_ARCH_I386, 117, {kIpcShmDt}, kNoSys},
         {"i386 ipc(SHMGET)", AUDIT_ARCH_I386, 117, {kIpcShmGet}, kNoSys},
         {"i386 ipc(SHMCTL)", AUDIT_ARCH_I386, 117, {kIpcShmCtl}, kNoSys},
         {"i386 ipc(MSGGET)", AUDIT_ARCH_I386, 117, {kIpcMsgGet}, kPasses},
         {"i386 getpid", AUDIT_ARCH_I386, 20, {}, kPasses},
         // No convention falls to libseccomp's answer for one it was not given, a kill.
         {"aarch64 shmget", AUDIT_ARCH_AARCH64, 194, {}, kPasses},
     }},
    {"x86-64",
     SCMP_ARCH_X86_64,
     "emulation",
     {
         {"x86-64 getsockopt(SOL_SOCKET, SO_PEERGROUPS)",
          AUDIT_ARCH_X86_64,
          55,
          {3, kSolSocket, kSoPeerGroups},
          kNoProtoOpt},
         {"x86-64 getsockopt(SOL_SOCKET, SO_PEERCRED)",
          AUDIT_ARCH_X86_64,
          55,
          {3, kSolSocket, kSoPeerCred},
          kPasses},
         {"x86-64 getsockopt(SOL_TCP, 59)", AUDIT_ARCH_X86_64, 55, {3, kSolTcp, kSoPeerGroups}, kPasses},
         {"x86-64 shmget", AUDIT_ARCH_X86_64, 29, {}, kPasses},
         {"x32 getsockopt(SOL_SOCKET, SO_PEERGROUPS)",
          AUDIT_ARCH_X86_64,
          kX32 | 542,
          {3, kSolSocket, kSoPeerGroups},
          kNoProtoOpt},
         {"i386 getsockopt(SOL_SOCKET, SO_PEERGROUPS)",
          AUDIT_ARCH_I386,
          365,
          {3, kSolSocket, kSoPeerGroups},
          kNoProtoOpt},
         {"i386 getsockopt(SOL_SOCKET, SO_PEERCRED)",
          AUDIT_ARCH_I386,
          365,
          {3, kSolSocket, kSoPeerCred},
          kPasses},
     }},
    // An AArch64 machine: AArch64 and 32-bit Arm programs.
    {"aarch64",
     SCMP_ARCH_AARCH64,
     "no-sysv-shm",
     {
         {"aarch64 shmget", AUDIT_ARCH_AARCH64, 194, {}, kNoSys},
         {"aarch64 shmctl", AUDIT_ARCH_AARCH64, 195, {}, kNoSys},
         {"aarch64 shmat", AUDIT_ARCH_AARCH64, 196, {}, kNoSys},
         {"aarch64 shmdt", AUDIT_ARCH_AARCH64, 197, {}, kNoSys},
         {"aarch64 getpid", AUDIT_ARCH_AARCH64, 172, {}, kPasses},
         {"arm shmat", AUDIT_ARCH_ARM, 305, {}, kNoSys},
         {"arm shmdt", AUDIT_ARCH_ARM, 306, {}, kNoSys},
         {"arm shmget", AUDIT_ARCH_ARM, 307, {}, kNoSys},
         {"arm shmctl", AUDIT_ARCH_ARM, 308, {}, kNoSys},
         {"arm getpid", AUDIT_ARCH_ARM, 20, {}, kPasses},
         {"x86-64 shmget", AUDIT_ARCH_X86_64, 29, {}, kPasses},
     }},
    {"aarch64",
     SCMP_ARCH_AARCH64,
     "emulation",
     {
         {"aarch64 getsockopt(SOL_SOCKET, SO_PEERGROUPS)",
          AUDIT_ARCH_AARCH64,
          209,
          {3, kSolSocket, kSoPeerGroups},
          kNoProtoOpt},
         {"aarch64 getsockopt(SOL_SOCKET, SO_PEERCRED)",
          AUDIT_ARCH_AARCH64,
          209,
          {3, kSolSocket, kSoPeerCred},
          kPasses},
         {"arm getsockopt(SOL_SOCKET, SO_PEERGROUPS)",
          AUDIT_ARCH_ARM,
          295,
          {3, kSolSocket, kSoPeerGroups},
          kNoProtoOpt},
     }},
};

// The program of the filter `name` for `machine`, as sandbox-filter would write it there.
std::vector<sock_filter> Program(const char* name, uint32_t machine) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create");
  WriteGuestFilter(*FindGuestFilter(name), machine, fd);
  std::vector<sock_filter> program(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)) / sizeof(sock_filter));
  const size_t size = program.size() * sizeof(sock_filter);
  const bool read_back = pread(fd, program.data(), size, 0) == static_cast<ssize_t>(size);
  close(fd);
  if (!read_back) throw std::runtime_error("reading the program back");
  return program;
}

std::string ActionName(uint32_t action) {
  switch (action & SECCOMP_RET_ACTION_FULL) {
    case SECCOMP_RET_ALLOW:
      return "passes";
    case SECCOMP_RET_ERRNO:
      return std::string("fails with ") + strerrorname_np(action & SECCOMP_RET_DATA);
    case SECCOMP_RET_KILL_THREAD:
      return "kills the thread";
    case SECCOMP_RET_KILL_PROCESS:
      return "kills the process";
  }
  return "answers " + std::to_string(action);
}

TEST(GuestFiltersTest, AnswerEveryCallingConventionOfBothMachines) {
  for (const FilterCase& filter : kCases) {
    const std::vector<sock_filter> program = Program(filter.filter, filter.machine);
    for (const CallCase& c : filter.calls) {
      SCOPED_TRACE(std::string(filter.filter) + " for " + filter.machine_name + ": " + c.call);
      seccomp_data call{};
      call.nr = c.nr;
      call.arch = c.convention;
      for (size_t i = 0; i < c.args.size(); ++i) call.args[i] = c.args[i];
      EXPECT_EQ(ActionName(RunSeccompProgram(program, call)), ActionName(c.expected));
    }
  }
}

}  // namespace
