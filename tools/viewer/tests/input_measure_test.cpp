#include "input_measure.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "painter_in_guest.h"
#include "temp_dir.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A click taken at `sent_ms`, read by the program 1 ms later and painted 0.5 ms after that, whose
// update came `update_ms` after the paint and took 4 ms of that to decode, shown 2 ms later.
// The wall clock runs 1000 s ahead of the steady one.
constexpr auto c_wallAhead = std::chrono::seconds(1000);
ClickTimes Click(int sent_ms, double update_ms) {
  const Clock::time_point sent = Clock::time_point(std::chrono::milliseconds(sent_ms));
  const auto wall = [](Clock::time_point at) {
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(at.time_since_epoch() + c_wallAhead));
  };
  const auto ms = [](double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(value));
  };
  ClickTimes click;
  click.seen = true;
  click.sent = sent;
  click.read = wall(sent + 1ms);
  click.painted = wall(sent + ms(1.5));
  click.arrived = sent + ms(1.5 + update_ms);
  click.shown = click.arrived + 2ms;
  click.decoded = 4ms;
  return click;
}

TEST(ClickReport, SplitsEachClicksWayAndJudgesTheMedian) {
  std::vector<ClickTimes> clicks = {Click(0, 20), Click(100, 30), Click(200, 40)};
  ClickTimes missed;
  missed.sent = Clock::time_point(300ms);
  clicks.push_back(missed);
  const std::string report = ClickReport(clicks, c_wallAhead);
  EXPECT_PRED2(Contains, report, "4 clicks sent to guest-painter, full screen in the guest; 3 repaints seen");
  // 1.5 + 30 + 2 ms: the middle one of the three seen.
  EXPECT_PRED2(Contains, report, "input to frame: median 33.5 ms, 95th percentile 33.5 ms");
  EXPECT_PRED2(Contains, report, "medians: 1.0 ms to the program");
  EXPECT_PRED2(Contains, report, "0.5 ms its repaint");
  EXPECT_PRED2(Contains, report, "26.0 ms to the frame's update here");
  EXPECT_PRED2(Contains, report, "4.0 ms decoding it, 2.0 ms to the X window");
  EXPECT_PRED2(Contains, report, "goal:           input to frame median <= 33 ms: missed");

  clicks.pop_back();
  clicks[1].read.reset();  // the program's times were not had
  const std::string unsplit = ClickReport({Click(0, 20), clicks[1]}, c_wallAhead);
  EXPECT_PRED2(Contains, unsplit, "the program's own times are missing");
  EXPECT_PRED2(Contains, unsplit, "input to frame: median 23.5 ms");
  EXPECT_PRED2(Contains, unsplit, "input to frame median <= 33 ms: met");
}

// A shell-command service in miniature, listening at `path` from its start on: its thread takes
// one command into `command` and answers `answer`.
class OneCommandShell {
 public:
  OneCommandShell(const std::string& path, std::string answer, std::string& command)
      : m_path(path), m_listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 1) != 0) {
      ADD_FAILURE() << "cannot listen on " << path;
    }
    m_thread = std::thread([this, answer = std::move(answer), &command] {
      const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char text[4096];
      const ssize_t count = recv(client, text, sizeof text, 0);
      command.assign(text, static_cast<size_t>(std::max<ssize_t>(count, 0)));
      send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    });
  }
  ~OneCommandShell() {
    shutdown(m_listener, SHUT_RDWR);  // ends an accept still waiting
    m_thread.join();
    close(m_listener);
    unlink(m_path.c_str());
  }

 private:
  const std::string m_path;
  const int m_listener;
  std::thread m_thread;
};

TEST(PainterInGuest, TakesOnlyAProcessNumberAndATemporaryFileFromTheGuest) {
  struct Case {
    std::string answer;
    bool started;
  };
  const Case cases[] = {
      {"painter 42 /tmp/guest-painter.Ab3dE9\n", true},
      {"painter 42 /tmp/guest-painter.Ab3dE9; rm -rf ~\n", false},
      {"painter 42 /tmp/guest-painter.../x\n", false},
      {"painter 1 /tmp/guest-painter.Ab3dE9\n", false},
      {"this guest has no /run/host/guest-painter\n", false},
  };
  for (const Case& c : cases) {
    kestry::testing::TempDir scratch;
    const std::string path = scratch.File("rshell.sock");
    std::string command;
    std::string failure;
    std::unique_ptr<PainterInGuest> painter;
    {
      OneCommandShell guest(path, c.answer, command);
      painter = PainterInGuest::Start(path, "echo", -1, failure);
    }
    EXPECT_EQ(painter != nullptr, c.started) << c.answer;
    EXPECT_PRED2(Contains, command, "/run/host/guest-painter echo ");
    EXPECT_EQ(failure.empty(), c.started) << c.answer;
    if (painter) {
      // Ending it asks the guest to end that process and to read and remove that file.
      std::string stop_command;
      {
        OneCommandShell guest(path, "input 1 2\n", stop_command);
        EXPECT_EQ(painter->Stop(-1), std::vector<std::string>{"input 1 2"});
      }
      EXPECT_EQ(stop_command, "kill 42; cat /tmp/guest-painter.Ab3dE9; rm -f /tmp/guest-painter.Ab3dE9");
    }
  }
}

}  // namespace
}  // namespace viewer
