/*
 * Forks a child that serves a Unix stream socket with answers fixed at construction. The child
 * takes one connection at a time, reads one request from it, lets Answer reply or stay silent, and
 * closes it. The destructor kills the child, whose loop has no other end.
 */
#include "fake_bridge.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "descriptor_message.h"
#include "shm_protocol.h"

namespace kestry::shm_guest::testing {
namespace {

void Answer(int client, const dorvane::ShmRequest& request, const FakeAnswers& answers) {
  if (request.op != dorvane::kOpShmat) {
    if (!answers.status) return;
    uint8_t status[dorvane::kStatusBytes];
    dorvane::EncodeStatus(*answers.status, status);
    // With MSG_NOSIGNAL, a client that has already hung up costs a failed send, not a SIGPIPE that
    // would kill the server.
    send(client, status, sizeof status, MSG_NOSIGNAL);
    return;
  }
  if (answers.attach == AttachAnswer::kClose) return;
  dorvane::DescriptorMessage answer;
  int segment = -1;
  if (answers.attach == AttachAnswer::kDescriptor) {
    segment = memfd_create("fake segment", MFD_CLOEXEC);
    // _exit leaves the exit handlers and buffered output inherited from the test alone.
    if (segment < 0 || ftruncate(segment, answers.size) != 0) _exit(1);
    dorvane::EncodeStatus(static_cast<int32_t>(answers.size), answer.data());
    answer.Attach(segment);
  } else {
    dorvane::EncodeStatus(-1, answer.data());
    // With no control data the message carries the status bytes and no descriptor.
    answer.header()->msg_control = nullptr;
    answer.header()->msg_controllen = 0;
  }
  sendmsg(client, answer.header(), MSG_NOSIGNAL);
  // The message sent holds its own reference to the segment, so closing here does not take it from
  // the client.
  if (segment >= 0) close(segment);
}

}  // namespace

int ListenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, as the terminating null needs the last byte.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  }
  return fd;
}

FakeBridge::FakeBridge(const std::string& path, FakeAnswers answers) {
  const int listener = ListenAt(path);
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) Serve(listener, answers);
  close(listener);
}

FakeBridge::~FakeBridge() {
  kill(m_pid, SIGKILL);
  int status = 0;
  // Reaps the killed child, which would otherwise stay a zombie.
  waitpid(m_pid, &status, 0);
}

void FakeBridge::Serve(int listener, FakeAnswers answers) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    uint8_t bytes[dorvane::kRequestBytes];
    // A stream may deliver a request in parts, so MSG_WAITALL waits for all its bytes; a shorter
    // one gets no answer.
    if (recv(client, bytes, sizeof bytes, MSG_WAITALL) == static_cast<ssize_t>(sizeof bytes)) {
      Answer(client, dorvane::DecodeRequest(bytes), answers);
    }
    close(client);
  }
}

}  // namespace kestry::shm_guest::testing
