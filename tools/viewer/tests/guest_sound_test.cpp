#include "guest_sound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "kept_output.h"
#include "loopback_listener.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

constexpr int c_rate = 8000;

// A guest's sound server on the loopback: it streams `streams[i]` to its i-th client in pieces of
// odd sizes, which cut samples and frames, and then closes that connection; it keeps the last one
// open until it is destroyed.
class SoundServer {
 public:
  explicit SoundServer(std::vector<std::vector<uint8_t>> streams) {
    m_listener = ListenOnLoopback(m_port);
    m_thread = std::thread([this, streams = std::move(streams)] { Serve(streams); });
  }

  ~SoundServer() {
    shutdown(m_listener, SHUT_RDWR);  // ends a waiting accept
    m_thread.join();
    close(m_listener);
    if (m_last >= 0) close(m_last);
  }

  int Port() const { return m_port; }

 private:
  void Serve(const std::vector<std::vector<uint8_t>>& streams) {
    for (size_t i = 0; i < streams.size(); ++i) {
      int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const std::vector<uint8_t>& bytes = streams[i];
      const size_t pieces[] = {3, 5, 7, 1, 13};
      for (size_t at = 0, n = 0; at < bytes.size(); ++n) {
        const size_t count = std::min(pieces[n % 5], bytes.size() - at);
        if (send(client, bytes.data() + at, count, MSG_NOSIGNAL) != static_cast<ssize_t>(count)) break;
        at += count;
        std::this_thread::sleep_for(100us);  // one read each, mostly
      }
      if (i + 1 < streams.size()) {
        close(client);
      } else {
        m_last = client;
      }
    }
  }

  int m_listener;
  int m_port = 0;
  int m_last = -1;  // the server thread's until it has ended
  std::thread m_thread;
};

std::vector<StereoFrame> Numbered(int first, int count, int loud_from) {
  std::vector<StereoFrame> frames;
  for (int n = first; n < first + count; ++n) {
    const auto level = static_cast<int16_t>(n < loud_from ? n % 50 : 5000);
    frames.push_back({level, static_cast<int16_t>(-level)});
  }
  return frames;
}

std::vector<uint8_t> Bytes(const std::vector<StereoFrame>& frames) {
  std::vector<uint8_t> bytes;
  for (const StereoFrame& frame : frames) {
    for (int16_t sample : {frame.left, frame.right}) {
      bytes.push_back(static_cast<uint8_t>(sample & 0xff));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  return bytes;
}

// Two streams, as from a guest's sound server that ended and was started again: the first brings
// quiet frames and then a tone (an onset 100 ms into it), the second only quiet ones. Everything
// arrives, in order, once the sound has connected again on its own; the onset is noted once.
TEST(GuestSound, ReceivesAcrossAServerRestartAndNotesTheTone) {
  const std::vector<StereoFrame> first = Numbered(0, 1600, 1000);
  const std::vector<StereoFrame> second = Numbered(0, 400, 400);
  SoundServer server({Bytes(first), Bytes(second)});
  auto output = std::make_unique<KeptOutput>();
  KeptOutput& kept = *output;
  ToneLog tones;
  const WallClock::time_point started = WallClock::now();
  auto sound = std::make_unique<GuestSound>(SoundSource{"127.0.0.1", server.Port(), c_rate},
                                            std::move(output), &tones);

  std::vector<StereoFrame> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(kept.Await(expected.size()), expected);
  EXPECT_TRUE(sound->Receiving());
  EXPECT_EQ(sound->Counts().drops, 0u);
  const ToneDelays delays = tones.Delays(10s);
  EXPECT_EQ(delays.arrivedMs.size(), 0u) << "no tone was started";
  tones.AddStart(started);
  EXPECT_EQ(tones.Delays(10s).arrivedMs.size(), 1u) << "one onset, in the first stream";

  // Stopped while connected, with the server saying nothing more.
  auto stopped = std::async(std::launch::async, [&] { sound.reset(); });
  if (stopped.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the sound did not stop within 10 s";
    std::_Exit(1);  // its threads cannot be joined
  }
}

// With nothing listening, it tries again and again until it is stopped, which ends the wait.
TEST(GuestSound, StopsWhileWaitingToConnectAgain) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int unused_port = ntohs(address.sin_port);  // bound, never listening: refused
  auto sound = std::make_unique<GuestSound>(SoundSource{"127.0.0.1", unused_port, c_rate},
                                            std::make_unique<KeptOutput>(), nullptr);
  std::this_thread::sleep_for(200ms);  // refused, and into the pause before the next try
  EXPECT_FALSE(sound->Receiving());
  const auto stop_started = std::chrono::steady_clock::now();
  sound.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 500ms) << "the pause is cut short by the stop";
  close(probe);
}

}  // namespace
}  // namespace viewer
