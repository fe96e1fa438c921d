#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "rdp_session.h"

namespace viewer {
namespace {

// A server on the loopback that accepts a connection and then never answers, at the stage given:
// right away, or once it has chosen TLS in answer to the client's connection request (the client
// then waits for a TLS handshake that never comes).
class StallingServer {
 public:
  enum class Stage { AfterAccept, InTlsHandshake };

  explicit StallingServer(Stage stage) {
    m_listener = ListenOnLoopback(m_port);
    m_thread = std::thread([this, stage] { Serve(stage); });
  }

  ~StallingServer() {
    shutdown(m_listener, SHUT_RDWR);  // ends a waiting accept
    m_thread.join();
    close(m_listener);
    if (m_client >= 0) close(m_client);
  }

  int Port() const { return m_port; }
  // Blocks until a client has connected.
  void AwaitClient() { m_accepted.get_future().wait(); }

 private:
  void Serve(Stage stage) {
    m_client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_client >= 0 && stage == Stage::InTlsHandshake) AnswerWithTls();
    m_accepted.set_value();
  }

  // Reads the client's X.224 connection request (a TPKT, whose length is in its header) and
  // confirms it with TLS as the security protocol.
  void AnswerWithTls() {
    uint8_t header[4];
    if (recv(m_client, header, sizeof header, MSG_WAITALL) != 4) return;
    size_t rest = static_cast<size_t>(header[2] << 8 | header[3]) - 4;
    std::vector<uint8_t> request(rest);
    if (recv(m_client, request.data(), rest, MSG_WAITALL) != static_cast<ssize_t>(rest)) return;
    const uint8_t confirm[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xd0, 0x00, 0x00, 0x12, 0x34,
                               0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
    ssize_t sent = send(m_client, confirm, sizeof confirm, MSG_NOSIGNAL);
    (void)sent;
  }

  int m_listener;
  int m_port = 0;
  int m_client = -1;
  std::promise<void> m_accepted;
  std::thread m_thread;
};

// The session is destroyed while its connect waits on the stalled server. A stop that hung would
// hang the test for good, so the destruction runs aside and a long wait fails the test at once.
TEST(RdpSessionStop, EndsWhileTheServerSaysNothing) {
  for (auto stage : {StallingServer::Stage::AfterAccept, StallingServer::Stage::InTlsHandshake}) {
    SCOPED_TRACE(stage == StallingServer::Stage::AfterAccept ? "after accept" : "in the TLS handshake");
    StallingServer server(stage);
    DesktopFrame frame;
    char folder[] = "/tmp/rdp-session-stop-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    TrustStore trust(std::string(folder) + "/known_hosts");
    RdpTarget target;
    target.port = server.Port();
    bool ended = false;
    auto session = std::make_unique<RdpSession>(
        target, frame, trust, [] {}, [&](const std::string&) { ended = true; });
    server.AwaitClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the stalled read

    auto stopped = std::async(std::launch::async, [&] { session.reset(); });
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the session did not stop within 10 s";
      std::_Exit(1);  // its thread cannot be joined
    }
    EXPECT_FALSE(ended) << "a stopped session reports no end";
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace viewer
