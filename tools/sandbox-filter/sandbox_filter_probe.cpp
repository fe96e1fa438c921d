// sandbox_filter_probe [FILTER_FD...] -- CALL...
// Installs the seccomp programs read from each FILTER_FD, one after another as bwrap does, then
// makes each named call and prints a line for it: its name and the errno it failed with, 0 when
// it worked. The filters' tests run it; it is built for this machine and, on x86-64, as a 32-bit
// x86 program too, whose calls reach the kernel (and the filters) in that convention.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What a call failed with; 0 when it worked.
int ErrnoOf(long result) { return result == -1 ? errno : 0; }

// Every System V call is made straight, by its own number, so that the convention (and the
// number the filter sees) is the one named, whichever way the C library would have made it.
int ShmGet() {
  const long id = syscall(SYS_shmget, IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (id == -1) return errno;
  shmctl(static_cast<int>(id), IPC_RMID, nullptr);
  return 0;
}
// An id of -1 and an address with no segment at it are refused by the kernel (EINVAL), not by
// a filter, which answers before the kernel looks at them.
int ShmAt() { return ErrnoOf(syscall(SYS_shmat, -1, nullptr, 0)); }
int ShmDt() { return ErrnoOf(syscall(SYS_shmdt, nullptr)); }
int ShmCtl() { return ErrnoOf(syscall(SYS_shmctl, -1, IPC_RMID, nullptr)); }

#ifdef SYS_ipc
// The same four through the multiplexer of the conventions that have one (32-bit x86), by the
// kernel's call numbers for it.
constexpr long kIpcShmAt = 21, kIpcShmDt = 22, kIpcShmGet = 23, kIpcShmCtl = 24;
int IpcShmGet() {
  const long id = syscall(SYS_ipc, kIpcShmGet, IPC_PRIVATE, 4096, IPC_CREAT | 0600, nullptr, 0);
  if (id == -1) return errno;
  shmctl(static_cast<int>(id), IPC_RMID, nullptr);
  return 0;
}
int IpcShmAt() {
  unsigned long address = 0;
  return ErrnoOf(syscall(SYS_ipc, kIpcShmAt, -1, 0, &address, nullptr, 0));
}
int IpcShmDt() { return ErrnoOf(syscall(SYS_ipc, kIpcShmDt, 0, 0, 0, nullptr, 0)); }
int IpcShmCtl() { return ErrnoOf(syscall(SYS_ipc, kIpcShmCtl, -1, IPC_RMID, 0, nullptr, 0)); }
#endif

// getsockopt(SOL_SOCKET, option) on one end of a connected pair, with room for what it answers.
int PeerOption(int option) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
  char answer[1024];
  socklen_t length = sizeof answer;
  const int result = ErrnoOf(syscall(SYS_getsockopt, pair[0], SOL_SOCKET, option, answer, &length));
  close(pair[0]);
  close(pair[1]);
  return result;
}

int Mmap() {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return errno;
  munmap(page, 4096);
  return 0;
}

int MemfdCreate() {
  const int fd = memfd_create("sandbox-filter-probe", MFD_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int ShmOpen() {
  const std::string name = "/sandbox-filter-probe-" + std::to_string(getpid());
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  shm_unlink(name.c_str());
  return 0;
}

struct Call {
  std::string_view name;
  int (*make)();
};

const Call kCalls[] = {
    {"getpid", [] { return ErrnoOf(syscall(SYS_getpid)); }},
    {"mmap", Mmap},
    {"memfd_create", MemfdCreate},
    {"shm_open", ShmOpen},
    {"shmget", ShmGet},
    {"shmat", ShmAt},
    {"shmdt", ShmDt},
    {"shmctl", ShmCtl},
#ifdef SYS_ipc
    {"ipc-shmget", IpcShmGet},
    {"ipc-shmat", IpcShmAt},
    {"ipc-shmdt", IpcShmDt},
    {"ipc-shmctl", IpcShmCtl},
#endif
    {"getsockopt-peergroups", [] { return PeerOption(SO_PEERGROUPS); }},
    {"getsockopt-peercred", [] { return PeerOption(SO_PEERCRED); }},
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "sandbox_filter_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::vector<char> ReadAll(int fd) {
  std::vector<char> bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      Die("read(" + std::to_string(fd) + ")");
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

void Install(int fd) {
  std::vector<char> program = ReadAll(fd);
  if (program.empty() || program.size() % sizeof(sock_filter) != 0) {
    errno = EINVAL;
    Die("the program on descriptor " + std::to_string(fd));
  }
  sock_fprog filter{static_cast<unsigned short>(program.size() / sizeof(sock_filter)),
                    reinterpret_cast<sock_filter*>(program.data())};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Die("prctl(PR_SET_NO_NEW_PRIVS)");
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) Die("prctl(PR_SET_SECCOMP)");
}

const Call* FindCall(std::string_view name) {
  for (const Call& call : kCalls) {
    if (call.name == name) return &call;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  for (; arg < argc && std::string_view(argv[arg]) != "--"; ++arg) Install(std::atoi(argv[arg]));
  if (arg == argc) {
    std::fprintf(stderr, "usage: sandbox_filter_probe [FILTER_FD...] -- CALL...\n");
    return 2;
  }
  for (++arg; arg < argc; ++arg) {
    const Call* call = FindCall(argv[arg]);
    if (call == nullptr) {
      std::fprintf(stderr, "sandbox_filter_probe: no call %s here\n", argv[arg]);
      return 2;
    }
    std::printf("%s %d\n", argv[arg], call->make());
  }
  return 0;
}
