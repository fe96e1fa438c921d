#include "bridge_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace dorvane::testing

namespace dorvane::testing {

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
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
