/*
 * Times clicks with two threads that meet under m_mutex. The measuring thread queues a click's
 * events and calls the wake callback; the drawing thread collects them with TakeInput and hands
 * back each frame through Shown, which signals m_changed once the awaited colour turns up. The
 * painter's own timestamps are merged in only after the last click, and Finish then publishes the
 * result, so Report has its full figures only once Done is true. A stop travels two ways, as a
 * flag for waits on m_changed and as an eventfd for waits on descriptors.
 */
#include "input_measure.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "input_map.h"
#include "painter_in_guest.h"
#include "report_text.h"
#include "stop_wait.h"
#include "summary_stats.h"

namespace viewer {
namespace {

using namespace std::chrono_literals;

// How long the painter may take to show, and a click's repaint to come back (longer is lost);
// between clicks, a pause, as a person's, so that one's way is not shared with the next.
constexpr std::chrono::seconds c_painterAwaited{10};
constexpr std::chrono::milliseconds c_longestClick{1000};
constexpr int c_pauseMs = 100;
// Two frames at 60 Hz.
constexpr double c_goalMs = 33;

template <typename Duration>
double Ms(Duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Puts a steady-clock time on the wall clock, so that it can be subtracted from the painter's
// timestamps: 5 s on the steady clock with an offset of 1000 s becomes 1005 s since the epoch.
WallClock::time_point ToWall(Clock::time_point at, Clock::duration wall_offset) {
  return WallClock::time_point(
      std::chrono::duration_cast<WallClock::duration>(at.time_since_epoch() + wall_offset));
}

}  // namespace

std::string ClickReport(const std::vector<ClickTimes>& clicks, Clock::duration wall_offset) {
  std::vector<double> total, to_program, repaint, to_frame, decoding, to_window;
  // Stays true only while every seen click has the painter's times. One without them turns it
  // false for good, and the partly filled vectors are then left out of the report. Unseen clicks
  // are skipped before this check and do not affect it.
  bool split = true;
  for (const ClickTimes& click : clicks) {
    if (!click.seen) continue;
    total.push_back(Ms(click.shown - click.sent));
    to_window.push_back(Ms(click.shown - click.arrived));
    decoding.push_back(Ms(click.decoded));
    split = split && click.read && click.painted;
    if (!split) continue;
    to_program.push_back(Ms(*click.read - ToWall(click.sent, wall_offset)));
    repaint.push_back(Ms(*click.painted - *click.read));
    // Decoding ends before the arrival time and is listed as a part of its own, so it is taken out
    // here. For one click the five parts add up exactly to shown - sent; their medians need not
    // add up to the median total.
    to_frame.push_back(Ms(ToWall(click.arrived, wall_offset) - *click.painted - click.decoded));
  }
  std::string report = Format(
      "input:          %zu clicks sent to guest-painter, full screen in the guest; %zu repaints seen in the "
      "frames received\n",
      clicks.size(), total.size());
  // With no repaint seen there is nothing to take a percentile of, and the goal counts as missed.
  if (total.empty()) return report + GoalLine(Format("input to frame median <= %.0f ms", c_goalMs), false);
  const double median = Percentile(total, 0.5);
  report += Format(
      "input to frame: median %.1f ms, 95th percentile %.1f ms (the viewer taking the click -> the first "
      "frame showing its repaint on the X window)\n",
      median, Percentile(total, 0.95));
  if (split) {
    report += Format(
        "                its parts, medians: %.1f ms to the program (RDP, the compositor, its X server), "
        "%.1f ms "
        "its repaint,\n"
        "                %.1f ms to the frame's update here (the compositor's repaint and encoding, RDP), "
        "%.1f ms "
        "decoding it, %.1f ms to the X window (the viewer)\n",
        Percentile(to_program, 0.5), Percentile(repaint, 0.5), Percentile(to_frame, 0.5),
        Percentile(decoding, 0.5), Percentile(to_window, 0.5));
  } else {
    report += Format(
        "                its parts: %.1f ms (median) to the X window (the viewer); the program's own times "
        "are missing\n",
        Percentile(to_window, 0.5));
  }
  // The unrounded median is compared: 33.02 ms prints as 33.0 and still misses the goal.
  return report + GoalLine(Format("input to frame median <= %.0f ms", c_goalMs), median <= c_goalMs);
}

InputMeasure::InputMeasure(std::string shell_socket, std::function<void()> wake)
    : m_shellSocket(std::move(shell_socket)),
      m_wake(std::move(wake)),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_wallOffset(std::chrono::duration_cast<Clock::duration>(WallClock::now().time_since_epoch()) -
                   Clock::now().time_since_epoch()) {
  // Thrown before the thread exists, so there is nothing to join. The thread starts last, when
  // every member that Run uses is initialised.
  if (m_stopFd < 0) throw std::runtime_error("cannot create an eventfd for the input's measure");
  m_thread = std::thread([this] { Run(); });
}

InputMeasure::~InputMeasure() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex, so that the thread cannot check the flag, miss the notification and
    // then sleep on.
    m_stop = true;
  }
  m_changed.notify_all();
  eventfd_write(m_stopFd, 1);
  // Joined before the descriptor is closed, because the thread may still be waiting on it. The
  // wake callback can run until this returns, so what it uses must outlive this object.
  m_thread.join();
  close(m_stopFd);
}

std::vector<InputEvent> InputMeasure::TakeInput() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<InputEvent> input;
  // The swap leaves the queue empty, so each event is handed out once, in the order queued.
  input.swap(m_input);
  return input;
}

void InputMeasure::Shown(const ShownFrame& frame) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Must be read before m_last is overwritten: a width of 0 means that no frame has come yet.
    const bool first = m_last.width == 0;
    m_last = frame;
    if ((!m_awaited || !guest_painter::LooksLike(frame.centre, *m_awaited)) && !first) return;
    if (m_awaited && guest_painter::LooksLike(frame.centre, *m_awaited)) {
      m_seen = frame;
      // Clearing the awaited colour keeps the first matching frame: later frames of the same
      // colour no longer replace m_seen.
      m_awaited.reset();
    }
  }
  m_changed.notify_all();
}

void InputMeasure::Run() {
  // The painter starts on the desktop the viewer sees: Weston 10 ends when a client's new desktop
  // size meets a full-screen X window.
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop || m_last.width > 0; });
    if (m_stop) return;
  }
  std::string failure;
  std::unique_ptr<PainterInGuest> painter = PainterInGuest::Start(m_shellSocket, "echo", m_stopFd, failure);
  if (!painter) {
    if (!failure.empty()) Finish(failure);
    return;
  }
  std::printf("viewer: timing %d clicks on guest-painter, started in the guest through %s\n", c_clicks,
              m_shellSocket.c_str());
  if (!AwaitColour(guest_painter::c_startColour, c_painterAwaited, true)) {
    painter->Stop(m_stopFd);
    guest_painter::Rgb centre = CentreNow();
    Finish("guest-painter did not show on the desktop within " + std::to_string(c_painterAwaited.count()) +
           " s (its centre shows " + std::to_string(centre.r) + "," + std::to_string(centre.g) + "," +
           std::to_string(centre.b) + ")");
    return;
  }
  for (int click = 1; click <= c_clicks; ++click) {
    ClickTimes times;
    // Taken before the events are queued, so the total includes the time the drawing thread needs
    // to wake and send them.
    times.sent = Clock::now();
    Click();
    if (auto frame = AwaitColour(guest_painter::ColourAfterEvent(click), c_longestClick, false)) {
      times.seen = true;
      times.arrived = frame->arrived;
      times.shown = frame->shown;
      times.decoded = frame->decoded;
    } else {
      const guest_painter::Rgb centre = CentreNow();
      std::fprintf(
          stderr, "viewer: click %d: no frame showed its repaint within %lld ms; the centre shows %d,%d,%d\n",
          click, static_cast<long long>(c_longestClick.count()), centre.r, centre.g, centre.b);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
      // Unseen clicks are stored too, since TakePainterLines pairs the painter's lines with clicks
      // by position.
      m_clicks.push_back(times);
    }
    // No descriptor to watch but the stop's: a pause that a stop cuts short.
    if (WaitFor(-1, 0, m_stopFd, c_pauseMs) == Wait::Stopped) return;
  }
  // Must come before Finish, or a report made as soon as Done is true could lack the painter's
  // times.
  TakePainterLines(painter->Stop(m_stopFd));
  Finish("");
}

std::optional<ShownFrame> InputMeasure::AwaitColour(guest_painter::Rgb colour,
                                                    std::chrono::milliseconds timeout, bool latest_counts) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The painter may have shown before this wait began; a click's repaint cannot have.
  if (latest_counts && guest_painter::LooksLike(m_last.centre, colour)) return m_last;
  m_awaited = colour;
  m_seen.reset();
  m_changed.wait_for(lock, timeout, [this] { return m_stop || m_seen.has_value(); });
  // After a timeout too, so that a late repaint is not taken for an awaited one. m_seen is then
  // still empty and is returned as such.
  m_awaited.reset();
  return m_stop ? std::nullopt : m_seen;
}

guest_painter::Rgb InputMeasure::CentreNow() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_last.centre;
}

void InputMeasure::Click() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Away from the centre, which is looked at: the compositor draws the pointer into the frames.
    const DesktopPoint at{static_cast<uint16_t>(m_last.width / 4), static_cast<uint16_t>(m_last.height / 4)};
    // Move, press and release are queued under one lock, so TakeInput hands them over together. On
    // a 1920x1080 desktop they land at (480, 270).
    m_input.push_back(PointerMove(at));
    for (bool down : {true, false}) {
      if (auto button = PointerButton(1, down, at)) m_input.push_back(*button);
    }
  }
  // Called with the mutex released, so that a callback may itself call TakeInput without deadlock.
  m_wake();
}

// "input READ PAINTED", one line a click in order, nanoseconds since the epoch. They are the
// clicks' only when there is one for each.
void InputMeasure::TakePainterLines(const std::vector<std::string>& lines) {
  std::vector<std::pair<int64_t, int64_t>> times;
  for (const std::string& line : lines) {
    int64_t read = 0;
    int64_t painted = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "input 100 250" converts two fields and is accepted,
    // "input 100 250 x" converts three and goes to standard error.
    if (std::sscanf(line.c_str(), "input %" SCNd64 " %" SCNd64 "%c", &read, &painted, &tail) == 2) {
      times.emplace_back(read, painted);
    } else {
      std::fprintf(stderr, "viewer: guest-painter: %s\n", line.c_str());
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // With 19 lines for 20 clicks, nothing tells which click lacks its line. All times stay empty
  // then, and ClickReport gives the total without the split.
  if (times.size() != m_clicks.size()) return;
  auto wall = [](int64_t nanoseconds) {
    return WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(nanoseconds)));
  };
  for (size_t i = 0; i < times.size(); ++i) {
    m_clicks[i].read = wall(times[i].first);
    m_clicks[i].painted = wall(times[i].second);
  }
}

void InputMeasure::Finish(const std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set together with m_done, so a reader that sees the end also sees its outcome; an empty text
    // means success.
    m_failure = failure;
    m_done = true;
  }
  m_wake();
}

bool InputMeasure::Done() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_done;
}

bool InputMeasure::Measured() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_done && m_failure.empty();
}

std::string InputMeasure::Report() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failure.empty()) return "input: not measured: " + m_failure + "\n";
  return ClickReport(m_clicks, m_wallOffset);
}

}  // namespace viewer
