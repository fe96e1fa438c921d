/*
 * Times tones on their way from the guest and judges the delays against goals. The measure's own
 * thread takes the sound's counters before and after the tones, and the report uses their
 * differences, so what was dropped earlier does not count. Start times go to the shared tone log
 * as the guest prints them, and the log pairs them with onsets when the report asks. One eventfd
 * cuts short each of the thread's waits; a stopped measure ends without calling its callback.
 */
#include "sound_measure.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "guest_shell.h"
#include "report_text.h"
#include "stop_wait.h"
#include "summary_stats.h"

namespace viewer {
namespace {

// How long the stream may take to bring sound before tones are played, and how long the last
// tone may take to arrive after the guest's command ended (also the longest delay counted).
constexpr std::chrono::seconds c_soundAwaited{10};
constexpr std::chrono::milliseconds c_longestDelay{1000};
// What a person should hear: a tone here within 40 ms of its start in the guest, heard within 70,
// and the slowest within half as much again; nothing lost.
constexpr double c_arrivalGoalMs = 40;
constexpr double c_heardGoalMs = 70;
constexpr double c_spreadGoal = 1.5;

}  // namespace

std::string ToneCommand(int rate, int count) {
  const std::string format = "-r " + std::to_string(rate) + " -e signed -b 16 -c 2";
  // The sleep comes first, so that silence precedes each tone and its onset stands out. `%s%N`
  // joins the seconds and nine digits of nanoseconds into one number. A pipeline's status is that
  // of its last command, so a failing pacat ends the loop.
  return "for i in $(seq " + std::to_string(count) + "); do sleep 0.5; echo \"tone $(date +%s%N)\"; " +
         "sox -q -n -t raw " + format +
         " - synth 0.15 sine 1000 | pacat --raw --rate=" + std::to_string(rate) +
         " --channels=2 --format=s16le --latency-msec=20 || exit 1; done";
}

SoundMeasure::SoundMeasure(std::string shell_socket, int rate, const GuestSound& sound, ToneLog& tones,
                           std::function<void()> on_done)
    : m_socketPath(std::move(shell_socket)),
      m_rate(rate),
      m_sound(sound),
      m_tones(tones),
      m_onDone(std::move(on_done)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_wake < 0) throw std::runtime_error("cannot create an eventfd for the sound's measure");
  // Started last, since Run uses the members set above.
  m_thread = std::thread([this] { Run(); });
}

SoundMeasure::~SoundMeasure() {
  // The eventfd stays open until the join, because the thread may still be waiting on it.
  eventfd_write(m_wake, 1);
  m_thread.join();
  close(m_wake);
}

void SoundMeasure::Run() {
  const auto deadline = std::chrono::steady_clock::now() + c_soundAwaited;
  while (!m_sound.Receiving()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return Finish("no sound came from the guest within " + std::to_string(c_soundAwaited.count()) + " s");
    }
    // With no descriptor to watch, this is a pause of 100 ms that a stop ends early.
    if (WaitFor(-1, 0, m_wake, 100) == Wait::Stopped) return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_before = m_sound.Counts();
  }
  std::printf("viewer: timing %d tones played in the guest through %s\n", c_tones, m_socketPath.c_str());
  const std::optional<std::string> failure = PlayTones();
  // No value means a stop: Finish is skipped, so `m_done` stays false.
  if (!failure) return;
  // The last tone's way here.
  if (failure->empty() && WaitFor(-1, 0, m_wake, static_cast<int>(c_longestDelay.count())) == Wait::Stopped) {
    return;
  }
  Finish(*failure);
}

std::optional<std::string> SoundMeasure::PlayTones() {
  return RunInGuest(m_socketPath, ToneCommand(m_rate, c_tones), m_wake,
                    [this](const std::string& line) { TakeLine(line); });
}

void SoundMeasure::TakeLine(const std::string& line) {
  int64_t nanoseconds = 0;
  char tail = 0;
  // The `%c` catches anything after the number: "tone 12" converts one value and is taken, "tone
  // 12x" converts two and is printed as a message instead.
  if (std::sscanf(line.c_str(), "tone %" SCNd64 "%c", &nanoseconds, &tail) == 1) {
    m_tones.AddStart(WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(nanoseconds))));
  } else {
    std::fprintf(stderr, "viewer: the guest, playing tones: %s\n", line.c_str());
  }
}

void SoundMeasure::Finish(const std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = failure;
    m_after = m_sound.Counts();
  }
  // Set after the results are stored, so whoever sees it true finds them complete. The callback
  // runs with the mutex released, since Measured and Report lock it themselves.
  m_done = true;
  m_onDone();
}

bool SoundMeasure::Measured() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_done && m_failure.empty();
}

// Meaningful only after Finish, which stores the closing counters subtracted here.
std::string SoundMeasure::Report() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failure.empty()) return "sound: not measured: " + m_failure + "\n";
  const ToneDelays delays = m_tones.Delays(c_longestDelay);
  std::string goals;
  std::string report = Format("sound:          %zu tones played in the guest, %zu found in the stream\n",
                              delays.arrivedMs.size() + delays.missed, delays.arrivedMs.size());
  if (!delays.arrivedMs.empty()) {
    const double arrival = Percentile(delays.arrivedMs, 0.5);
    const double arrival_p95 = Percentile(delays.arrivedMs, 0.95);
    report += Format(
        "tone arrival:   median %.1f ms, 95th percentile %.1f ms (the guest's shell starting the tone's "
        "player -> its first loud frames read here)\n",
        arrival, arrival_p95);
    // The spread is held against the measured median, not the goal: a median of 30 ms allows a
    // 95th percentile of up to 45 ms.
    goals += GoalLine(Format("tone arrival median <= %.0f ms, 95th percentile within %.1fx of it",
                             c_arrivalGoalMs, c_spreadGoal),
                      arrival <= c_arrivalGoalMs && arrival_p95 <= c_spreadGoal * arrival);
    if (m_sound.Paced()) {
      const double heard = Percentile(delays.heardMs, 0.5);
      const double heard_p95 = Percentile(delays.heardMs, 0.95);
      report += Format(
          "tone heard:     median %.1f ms, 95th percentile %.1f ms (adding its wait in the viewer's "
          "buffer and the sound server's latency)\n",
          heard, heard_p95);
      goals += GoalLine(Format("tone heard median <= %.0f ms, 95th percentile within %.1fx of it",
                               c_heardGoalMs, c_spreadGoal),
                        heard <= c_heardGoalMs && heard_p95 <= c_spreadGoal * heard);
    } else {
      report += "                then written to " + m_sound.OutputName() + " as it came\n";
    }
  }
  // Frames to milliseconds at the stream's rate: 480 frames at 48000 per second are 10 ms.
  auto ms = [this](uint64_t frames) { return 1000.0 * static_cast<double>(frames) / m_rate; };
  const uint64_t drops = m_after.drops - m_before.drops;
  report += Format(
      "drops:          %" PRIu64 " (%.1f ms of sound; %.1f ms of silence skipped); underruns: %" PRIu64 "\n",
      drops, ms(m_after.droppedFrames - m_before.droppedFrames),
      ms(m_after.skippedSilence - m_before.skippedSilence), m_after.underruns - m_before.underruns);
  // Goals follow all the figures; underruns and skipped silence are reported but do not affect the
  // verdict.
  return report + goals + GoalLine("no sound dropped", drops == 0);
}

}  // namespace viewer
