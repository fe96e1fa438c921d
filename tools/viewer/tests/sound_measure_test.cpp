#include "sound_measure.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "kept_output.h"
#include "loopback_listener.h"
#include "temp_dir.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

constexpr int c_rate = 8000;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A guest in miniature. Its sound server streams quiet frames in real time, 10 ms at a time, to
// one client, and a tone of 50 ms when one is asked for. Its shell-command service takes one
// command and answers as the guest's tone command does: two "tone" lines, each after 300 ms of
// quiet and followed by its tone.
class MiniGuest {
 public:
  explicit MiniGuest(const std::string& shell_path)
      : m_shellListener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    m_soundListener = ListenOnLoopback(m_soundPort);
    sockaddr_un shell{};
    shell.sun_family = AF_UNIX;
    shell_path.copy(shell.sun_path, sizeof shell.sun_path - 1);
    if (bind(m_shellListener, reinterpret_cast<sockaddr*>(&shell), sizeof shell) != 0 ||
        listen(m_shellListener, 4) != 0) {
      ADD_FAILURE() << "cannot listen on " << shell_path;
    }
    m_sound = std::thread([this] { StreamSound(); });
    m_shell = std::thread([this] { ServeShell(); });
  }

  ~MiniGuest() {
    m_stop = true;
    shutdown(m_soundListener, SHUT_RDWR);  // ends a waiting accept
    shutdown(m_shellListener, SHUT_RDWR);
    m_sound.join();
    m_shell.join();
    close(m_soundListener);
    close(m_shellListener);
  }

  int SoundPort() const { return m_soundPort; }
  // The command the service was sent; for the test's thread once the measure is done.
  const std::string& Command() const { return m_command; }

 private:
  void StreamSound() {
    const int client = accept4(m_soundListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::vector<int16_t> samples(2 * c_rate / 100);
    while (!m_stop) {
      const int16_t level = m_toneLeft > 0 ? 5000 : 3;  // quiet, not silent: nothing is skipped
      if (m_toneLeft > 0) --m_toneLeft;
      std::fill(samples.begin(), samples.end(), level);  // the host is little-endian, as the stream
      if (send(client, samples.data(), samples.size() * 2, MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(10ms);
    }
    close(client);
  }

  void ServeShell() {
    const int client = accept4(m_shellListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char command[4096];
    const ssize_t count = recv(client, command, sizeof command, 0);
    if (count > 0) m_command.assign(command, static_cast<size_t>(count));
    for (int tone = 0; tone < 2 && !m_stop; ++tone) {
      std::this_thread::sleep_for(300ms);
      const auto now =
          std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch());
      const std::string line = "tone " + std::to_string(now.count()) + "\n";
      send(client, line.data(), line.size(), MSG_NOSIGNAL);
      m_toneLeft = 5;  // blocks of 10 ms
    }
    close(client);
  }

  int m_soundListener;
  int m_shellListener;
  int m_soundPort = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_toneLeft{0};
  std::string m_command;  // the shell thread's until it has ended
  std::thread m_sound;
  std::thread m_shell;
};

// The measure runs with a stream that brings sound; its end, or a failure, is awaited.
std::string MeasureWith(const std::string& shell_path, const MiniGuest& guest, bool& measured) {
  ToneLog tones;
  GuestSound sound({"127.0.0.1", guest.SoundPort(), c_rate}, std::make_unique<KeptOutput>(), &tones);
  std::promise<void> done;
  SoundMeasure measure(shell_path, c_rate, sound, tones, [&] { done.set_value(); });
  if (done.get_future().wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the measure did not end within 20 s";
    std::_Exit(1);  // its threads cannot be joined
  }
  measured = measure.Measured();
  return measure.Report();
}

TEST(SoundMeasure, TimesTheTonesTheGuestPlays) {
  kestry::testing::TempDir scratch;
  MiniGuest guest(scratch.File("rshell.sock"));
  bool measured = false;
  const std::string report = MeasureWith(scratch.File("rshell.sock"), guest, measured);
  EXPECT_TRUE(measured);
  EXPECT_PRED2(Contains, report, "2 tones played in the guest, 2 found in the stream");
  EXPECT_PRED2(Contains, report, "tone arrival:   median ");
  EXPECT_PRED2(Contains, report, "then written to the test as it came");
  EXPECT_PRED2(Contains, report,
               ("drops:          0 (0.0 ms of sound; 0.0 ms of silence skipped); underruns: 0"));
  EXPECT_EQ(guest.Command(), ToneCommand(c_rate, SoundMeasure::c_tones));
}

TEST(SoundMeasure, SaysWhyItCouldNotPlayTones) {
  kestry::testing::TempDir scratch;
  MiniGuest guest(scratch.File("rshell.sock"));
  bool measured = true;
  const std::string report = MeasureWith(scratch.File("elsewhere.sock"), guest, measured);
  EXPECT_FALSE(measured);
  EXPECT_PRED2(Contains, report,
               ("sound: not measured: cannot reach the guest's shell-command service at " +
                scratch.File("elsewhere.sock")));
}

}  // namespace
}  // namespace viewer
