#include "shm_connection.h"

#include <android/log.h>
#include <sys/socket.h>

#include <cerrno>

#include "access_rights.h"
#include "descriptor_message.h"
#include "log_tags.h"
#include "peer_credentials.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

// A client that hangs up before its answer must cost us an EPIPE, not the whole app through
// SIGPIPE: the host process need not ignore that signal.
constexpr int kNoSignal = MSG_NOSIGNAL;

void SendStatus(int client, int32_t status) {
  uint8_t bytes[kStatusBytes];
  EncodeStatus(status, bytes);
  // The client treats a missing answer as failure; there is nothing better to do if this fails.
  (void)send(client, bytes, sizeof bytes, kNoSignal);
}

// Whom a request is served for; nullopt, logged, when the kernel will not say.
std::optional<PeerCredentials> Caller(int client) {
  std::optional<PeerCredentials> caller = ReadPeerCredentials(client);
  if (!caller) {
    // Never for a connected Unix socket; were it ever, serving someone unknown would be worse.
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "server_loop: SO_PEERCRED failed errno=%d closing client",
                        errno);
    return std::nullopt;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: peer pid=%d uid=%u gid=%u", caller->pid,
                      caller->uid, caller->gid);
  return caller;
}

}  // namespace

void serve_client(SegmentRegistry& registry, int client) {
  uint8_t bytes[kRequestBytes];
  ssize_t n = recv(client, bytes, sizeof bytes, MSG_WAITALL);
  if (n != static_cast<ssize_t>(sizeof bytes)) {
    __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: recv incomplete n=%zd closing client", n);
    return;
  }
  const ShmRequest request = DecodeRequest(bytes);
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: op=%d a1=%d a2=%d a3=%d", request.op,
                      request.a1, request.a2, request.a3);
  switch (ClassifyRequest(request)) {
    case ShmAction::Attach:
      if (const auto caller = Caller(client)) handle_shmat(registry, client, request.a1, *caller);
      break;
    case ShmAction::Get:
      if (const auto caller = Caller(client)) {
        SendStatus(client, registry.handle_shmget(request.a1, request.a2, request.a3, *caller));
      }
      break;
    case ShmAction::Remove:
      if (const auto caller = Caller(client)) {
        SendStatus(client, registry.handle_shmctl_rmid(request.a1, *caller));
      }
      break;
    case ShmAction::Drop:
      break;
  }
}

void handle_shmat(const SegmentRegistry& registry, int client, int32_t shmid, const PeerCredentials& caller) {
  const std::optional<ShmSegment> segment = registry.find(shmid);
  if (!segment) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmat: shmid=%d not found", shmid);
    return;
  }
  if (!MayAttach(*segment, caller)) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmat: shmid=%d refused for uid=%u (EACCES)",
                        shmid, caller.uid);
    SendStatus(client, -1);
    return;
  }
  if (segment->fd < 0 || segment->size == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmat: shmid=%d invalid fd=%d size=%zu", shmid,
                        segment->fd, segment->size);
    return;
  }
  // The copied descriptor stays open while we send it: segments are removed only on this thread,
  // and the stop entry point resets the registry only after joining it.
  DescriptorMessage answer;
  EncodeStatus(static_cast<int32_t>(static_cast<uint32_t>(segment->size)), answer.data());
  answer.Attach(segment->fd);
  if (sendmsg(client, answer.header(), kNoSignal) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "handle_shmat: sendmsg failed shmid=%d errno=%d", shmid,
                        errno);
    return;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "handle_shmat: shmid=%d size=%zu fd sent to client", shmid,
                      segment->size);
}

}  // namespace dorvane
