// sandbox-enter ROOT [--seccomp-fd FD]... PROGRAM [ARGUMENT...]
// Makes ROOT the root of this mount namespace, with nothing of the old root left reachable, in a
// session of its own (so the guest reaches no terminal of this machine's), with an environment of
// PATH alone, and runs PROGRAM there under the seccomp filters read from each FD (classic BPF, as
// sandbox-filter writes them), in the order given.
//
// It is a program rather than a step of the shell script before it because nothing of this
// machine's file system is there once the old root is gone: it reads the filters first and then
// makes only system calls. The filters are installed without "no new privileges", so that the
// guest's own set-user-id programs (sudo, su, passwd) work: the kernel allows that to a caller
// that holds CAP_SYS_ADMIN in its user namespace, as root of the sandbox's user namespace does
// here, before the guest's first program narrows its capabilities.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& step) {
  std::fprintf(stderr, "sandbox-enter: %s: %s\n", step.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: sandbox-enter ROOT [--seccomp-fd FD]... PROGRAM [ARGUMENT...]\n");
  std::exit(2);
}

// The whole program of one filter, read to the end of its descriptor, which is closed then.
std::vector<sock_filter> ReadFilter(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("reading the filter on descriptor " + std::to_string(fd));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0) {
    errno = EINVAL;
    Die("the filter on descriptor " + std::to_string(fd) + " is no whole program");
  }
  std::vector<sock_filter> program(bytes.size() / sizeof(sock_filter));
  std::memcpy(program.data(), bytes.data(), bytes.size());
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const char* root = argv[1];
  std::vector<std::vector<sock_filter>> filters;
  int next = 2;
  while (next + 1 < argc && std::strcmp(argv[next], "--seccomp-fd") == 0) {
    char* end = nullptr;
    long fd = std::strtol(argv[next + 1], &end, 10);
    if (*argv[next + 1] == '\0' || *end != '\0' || fd < 0) Usage();
    filters.push_back(ReadFilter(static_cast<int>(fd)));
    next += 2;
  }
  if (next >= argc) Usage();
  char** program = argv + next;

  if (setsid() < 0) Die("setsid");
  // The old root is stacked over the new one by pivot_root(".", ".") and then detached: no
  // folder of the new root is needed to hold it, and no path leads back to it.
  if (chdir(root) < 0) Die(std::string("entering ") + root);
  if (syscall(SYS_pivot_root, ".", ".") < 0) Die("pivot_root");
  if (umount2(".", MNT_DETACH) < 0) Die("detaching the old root");
  if (chdir("/") < 0) Die("entering the new root");

  if (clearenv() != 0 || setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1) != 0)
    Die("setting the environment");
  for (std::vector<sock_filter>& filter : filters) {
    sock_fprog fprog{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) < 0) Die("installing a seccomp filter");
  }
  execv(program[0], program);
  Die(std::string("starting ") + program[0]);
}
