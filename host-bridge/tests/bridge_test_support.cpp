#include "bridge_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dorvane::testing {

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream's own descriptor
}

long long FileSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

SocketPair::SocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  server = fds[0];
  client = fds[1];
}

SocketPair::~SocketPair() {
  if (server >= 0) close(server);
  if (client >= 0) close(client);
}

RunningServer::RunningServer() : m_socket(m_dir.File("shm.sock")) {
  if (server.Start(PathArg::Of(m_socket.c_str())) != 0) throw std::runtime_error("start failed");
  if (!log.WaitFor("server_loop: listening on " + m_socket))
    throw std::runtime_error("server did not listen");
}

RunningServer::~RunningServer() { server.Stop(); }

void RunningServer::OpenToEveryAccount() {
  if (chmod(m_dir.path().c_str(), 0711) != 0 || chmod(m_socket.c_str(), 0666) != 0)
    throw std::runtime_error("chmod failed");
}

}  // namespace dorvane::testing

namespace dorvane::testing {

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

std::string RunAs(const Account& account, const std::function<std::string()>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(report[0]);
    const bool took = setgroups(account.groups.size(), account.groups.data()) == 0 &&
                      setgid(account.gid) == 0 && setuid(account.uid) == 0;
    const std::string result = took ? body() : "could not take the ids, errno=" + std::to_string(errno);
    const bool sent = write(report[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(took && sent ? 0 : 1);
  }
  close(report[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(report[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed (" + result + ")";
  return result;
}

bool KernelListsPeerGroups() {
  // A socket pair's peer is the process that made it, here one of two known groups. Two, because
  // an emulator that passes the option on as if it held one int gets a single group right.
  const std::vector<gid_t> probe = {4242, 4243};
  const std::string answer = RunAs({0, 0, probe}, [&] {
    SocketPair pair;
    std::vector<gid_t> groups(16);
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    const bool got = getsockopt(pair.server, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0;
    groups.resize(got ? length / sizeof(gid_t) : 0);
    return std::string(groups == probe ? "listed" : "not listed");
  });
  return answer == "listed";
}

bool ServerHoldsConnection(const std::string& path) {
  // Columns: Num RefCount Protocol Flags Type St Inode [Path]; St 03 is SS_CONNECTED.
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, name;
    if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name) {
      if (name == path && state == "03" && inode != "0") return true;
    }
  }
  return false;
}

}  // namespace dorvane::testing
