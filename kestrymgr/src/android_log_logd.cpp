#include "android_log_logd.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

namespace kestrymgr {
namespace {

constexpr char c_logdSocketPath[] = "/dev/socket/logdw";

struct LogSocket {
  std::atomic<int> fd{-1};
  const bool blocking;
};

LogSocket g_blocking_socket{-1, true};
LogSocket g_nonblocking_socket{-1, false};

// Records lost since the last report that got through.
std::atomic<std::int32_t> dropped{0};

// gettid() and getuid() are system calls, and on some machines each costs as much as the send
// itself; both are asked once and remembered (the thread id per thread, the user id per
// process). A child made by fork() runs on with the forking thread's memory and usually changes
// its user before it execs, so the fork handler makes the child ask again. Not seen: a process
// that changes its own user to the daemon's after it has logged, without forking (the
// supervisor changes users only in forked children).
constexpr std::int64_t c_unknownUid = -1;
thread_local pid_t t_tid = 0;
std::atomic<std::int64_t> g_uid{c_unknownUid};
const int c_forgottenInChild = pthread_atfork(nullptr, nullptr, [] {
  t_tid = 0;
  g_uid.store(c_unknownUid, std::memory_order_relaxed);
});

pid_t CurrentTid() {
  if (t_tid == 0) t_tid = gettid();
  return t_tid;
}

bool IsLogdUser() {
  std::int64_t uid = g_uid.load(std::memory_order_relaxed);
  if (uid == c_unknownUid) {
    uid = getuid();
    g_uid.store(uid, std::memory_order_relaxed);
  }
  return uid == c_logdUid;
}

LogSocket& Slot(LogSlot slot) { return slot == LogSlot::Blocking ? g_blocking_socket : g_nonblocking_socket; }

// Connects `fd` to the daemon, retrying on EINTR. A failure is left to the next send to find.
void ConnectToLogd(int fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof c_logdSocketPath <= sizeof address.sun_path);
  for (std::size_t i = 0; i < sizeof c_logdSocketPath; ++i) address.sun_path[i] = c_logdSocketPath[i];
  while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 && errno == EINTR) {
  }
}

// One gather write. MSG_NOSIGNAL: a logging call must never raise SIGPIPE.
ssize_t SendOnce(int fd, const iovec* vector, std::size_t count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(vector);
  message.msg_iovlen = count;
  return sendmsg(fd, &message, MSG_NOSIGNAL);
}

ssize_t Send(int fd, const iovec* vector, std::size_t count) {
  ssize_t sent;
  while ((sent = SendOnce(fd, vector, count)) < 0 && errno == EINTR) {
  }
  return sent;
}

int PayloadResult(ssize_t sent) {
  return static_cast<int>(sent > static_cast<ssize_t>(c_logdHeaderSize) ? sent - c_logdHeaderSize : sent);
}

// The report of lost records goes out ahead of the record, in a datagram of its own, and only
// while info records are wanted; a report that fails puts the count back for the next record.
void ReportDropped(LogSocket& slot, std::uint8_t (&header)[c_logdHeaderSize]) {
  const std::int32_t count = dropped.exchange(0, std::memory_order_relaxed);
  if (count == 0 || __android_log_get_minimum_priority() > ANDROID_LOG_INFO) return;
  std::uint8_t report[9];
  PutLE32(report, c_lostRecordsEventTag);
  report[4] = 0;  // type: 32-bit integer
  PutLE32(report + 5, static_cast<std::uint32_t>(count));
  header[0] = LOG_ID_EVENTS;
  const iovec vector[] = {{header, sizeof header}, {report, sizeof report}};
  ssize_t sent;
  do {
    GetSocket(slot.blocking ? LogSlot::Blocking : LogSlot::NonBlocking);
    sent = SendOnce(slot.fd.load(std::memory_order_acquire), vector, 2);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof header + sizeof report)) {
    dropped.fetch_add(count, std::memory_order_relaxed);
  }
}

}  // namespace

void GetSocket(LogSlot which) {
  LogSocket& slot = Slot(which);
  if (slot.fd.load(std::memory_order_acquire) != -1) return;
  const int type = SOCK_DGRAM | SOCK_CLOEXEC | (slot.blocking ? 0 : SOCK_NONBLOCK);
  int fd;
  while ((fd = socket(AF_UNIX, type, 0)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return;
  // A process started with standard descriptors closed would get one of them for this socket,
  // and its next open of a file meant as standard error (or a dup onto 2) would then take the log
  // away. The socket lives above them.
  if (fd <= STDERR_FILENO) {
    const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (above < 0) return;
    fd = above;
  }
  ConnectToLogd(fd);  // a failure is handled by the first send's reconnect
  int expected = -1;
  if (!slot.fd.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) close(fd);
}

int LogdWrite(int bufferId, const timespec& time, const iovec* pieces, std::size_t count) {
  if (count > c_logdMaxPieces) return -EINVAL;
  const LogSlot which = bufferId == LOG_ID_SECURITY ? LogSlot::Blocking : LogSlot::NonBlocking;
  LogSocket& slot = Slot(which);
  GetSocket(which);
  const int fd = slot.fd.load(std::memory_order_acquire);
  if (fd < 0) return -EBADF;
  if (IsLogdUser()) return 0;

  std::uint8_t header[c_logdHeaderSize];
  const auto tid = static_cast<std::uint16_t>(CurrentTid());
  header[1] = static_cast<std::uint8_t>(tid);
  header[2] = static_cast<std::uint8_t>(tid >> 8);
  PutLE32(header + 3, static_cast<std::uint32_t>(time.tv_sec));
  PutLE32(header + 7, static_cast<std::uint32_t>(time.tv_nsec));
  ReportDropped(slot, header);
  header[0] = static_cast<std::uint8_t>(bufferId);

  iovec vector[1 + c_logdMaxPieces];
  vector[0] = {header, sizeof header};
  for (std::size_t i = 0; i < count; ++i) vector[1 + i] = pieces[i];
  const std::size_t total = 1 + LimitPayload(vector + 1, count, c_logdMaxPayload);

  ssize_t sent = Send(fd, vector, total);
  if (sent >= 0) return PayloadResult(sent);
  if (errno == EAGAIN) {
    dropped.fetch_add(1, std::memory_order_relaxed);
    return -EAGAIN;
  }
  // The daemon went away and came back, or was not there when the socket was made: connect
  // again and give the record one more chance.
  ConnectToLogd(slot.fd.load(std::memory_order_acquire));
  GetSocket(which);
  sent = Send(slot.fd.load(std::memory_order_acquire), vector, total);
  if (sent >= 0) return PayloadResult(sent);
  const int error = errno;
  dropped.fetch_add(1, std::memory_order_relaxed);
  return -error;
}

void CloseLogdSockets() {
  for (LogSocket* slot : {&g_blocking_socket, &g_nonblocking_socket}) {
    const int fd = slot->fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) close(fd);
  }
}

std::size_t LimitPayload(iovec* pieces, std::size_t count, std::size_t limit) {
  std::size_t room = limit;
  for (std::size_t i = 0; i < count; ++i) {
    if (room == 0) return i;
    if (pieces[i].iov_len > room) pieces[i].iov_len = room;
    room -= pieces[i].iov_len;
  }
  return count;
}

}  // namespace kestrymgr
