/*
 * Measures how long tones played in the guest take to arrive here, on a thread of its own. Run
 * waits for the guest's stream, notes the sound counts and has PlayTones send a shell command over
 * a Unix socket. The start times the guest prints go into the shared ToneLog, from which Report
 * later takes the delays. Finish stores the outcome and calls on_done; a stop ends the thread
 * without either.
 */
#include "sound_measure.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "stop_wait.h"
#include "summary_stats.h"

namespace viewer {
namespace {

// How long the stream may take to bring sound before tones are played, and how long the last
// tone may take to arrive after the guest's command ended (also the longest delay counted).
constexpr std::chrono::seconds c_soundAwaited{10};
constexpr std::chrono::milliseconds c_longestDelay{1000};
// The guest's command prints a line every second or so; its service may be busy with another.
constexpr int c_answerAwaitedMs = 10000;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, so a line of the report has to stay shorter than that.
std::string Format(const char* format, ...) {
  char text[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

}  // namespace

// The guest prints its own clock in nanoseconds just before it starts each player, so a delay
// includes the player's start. The half-second sleep keeps the 0.15 s tones apart, and a failing
// pacat ends the loop early.
std::string ToneCommand(int rate, int count) {
  const std::string format = "-r " + std::to_string(rate) + " -e signed -b 16 -c 2";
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
  // Throwing here is possible only because no thread runs yet; a started one would have to be
  // joined first.
  if (m_wake < 0) throw std::runtime_error("cannot create an eventfd for the sound's measure");
  m_thread = std::thread([this] { Run(); });
}

// The event cuts short a wait in the thread. The descriptor is closed only after the join, because
// the thread's waits use it until then.
SoundMeasure::~SoundMeasure() {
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
    // Taken once sound flows and before the first tone, so that Report can subtract what was
    // dropped or skipped earlier.
    m_before = m_sound.Counts();
  }
  std::printf("viewer: timing %d tones played in the guest through %s\n", c_tones, m_socketPath.c_str());
  // No value means a stop was asked, and then on_done is not called. A text that is not empty is a
  // failure, reported at once; after success the last tone is given as long to arrive as the
  // longest delay Report accepts.
  const std::optional<std::string> failure = PlayTones();
  if (!failure) return;
  // The last tone's way here.
  if (failure->empty() && WaitFor(-1, 0, m_wake, static_cast<int>(c_longestDelay.count())) == Wait::Stopped) {
    return;
  }
  Finish(*failure);
}

std::optional<std::string> SoundMeasure::PlayTones() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills the whole field is refused too: the zeroed address must keep one byte to end
  // it.
  if (m_socketPath.size() >= sizeof address.sun_path) {
    return "the path " + m_socketPath + " is too long for a socket";
  }
  std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The message is made before the close, which could change errno.
    std::string failure =
        "cannot reach the guest's shell-command service at " + m_socketPath + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return failure;
  }
  // The service takes the command from one read.
  const std::string command = ToneCommand(m_rate, c_tones);
  std::optional<std::string> failure = "";
  // MSG_NOSIGNAL turns a service that has gone away into an error here rather than a SIGPIPE that
  // ends the viewer.
  if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
    failure = std::string("cannot send the tones' command: ") + std::strerror(errno);
  }
  std::string pending;
  char buffer[4096];
  while (failure && failure->empty()) {
    // The limit is on each silence, not on the whole run: it starts again after every piece of the
    // answer.
    const Wait wait = WaitFor(fd, POLLIN, m_wake, c_answerAwaitedMs);
    if (wait == Wait::Stopped) {
      failure.reset();
      break;
    }
    if (wait == Wait::TimedOut) {
      failure = "the guest's shell-command service said nothing for " +
                std::to_string(c_answerAwaitedMs / 1000) + " s (busy with another command?)";
      break;
    }
    const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failure = std::string("cannot read the guest's answer: ") + std::strerror(errno);
    // A count of 0 is the service closing its end, the normal way out, which leaves the failure
    // empty.
    if (count <= 0) break;
    pending.append(buffer, static_cast<size_t>(count));
    // A read may end inside a line: from "tone 12\nto" the first line is taken and "to" waits for
    // the rest.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      TakeLine(pending.substr(0, end));
    }
  }
  close(fd);
  return failure;
}

void SoundMeasure::TakeLine(const std::string& line) {
  int64_t nanoseconds = 0;
  char tail = 0;
  // The extra character catches trailing text: "tone 5" converts one value and is a start, while
  // "tone 5x" converts two and is printed as a message.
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
  // Set before the callback, so that Measured already answers for the finished run there. The lock
  // is released by then as well, since Measured and Report take it themselves. The callback runs
  // on the measure's own thread and must not destroy this object, whose destructor joins that
  // thread.
  m_done = true;
  m_onDone();
}

bool SoundMeasure::Measured() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The failure is also empty while the measure still runs, so it proves nothing until m_done is
  // set.
  return m_done && m_failure.empty();
}

std::string SoundMeasure::Report() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failure.empty()) return "sound: not measured: " + m_failure + "\n";
  const ToneDelays delays = m_tones.Delays(c_longestDelay);
  std::string report = Format("sound:          %zu tones played in the guest, %zu found in the stream\n",
                              delays.arrivedMs.size() + delays.missed, delays.arrivedMs.size());
  // Percentiles need at least one tone that arrived; with none, the report goes straight on to the
  // drops.
  if (!delays.arrivedMs.empty()) {
    report += Format(
        "tone arrival:   median %.1f ms, 95th percentile %.1f ms (the guest's shell starting the tone's "
        "player -> its first loud frames read here)\n",
        Percentile(delays.arrivedMs, 0.5), Percentile(delays.arrivedMs, 0.95));
    if (m_sound.Paced()) {
      report += Format(
          "tone heard:     median %.1f ms, 95th percentile %.1f ms (adding its wait in the viewer's "
          "buffer and the sound server's latency)\n",
          Percentile(delays.heardMs, 0.5), Percentile(delays.heardMs, 0.95));
    } else {
      report += "                then written to " + m_sound.OutputName() + " as it came\n";
    }
  }
  // Frames become milliseconds at the stream's rate: 960 frames at 48000 a second are 20 ms.
  auto ms = [this](uint64_t frames) { return 1000.0 * static_cast<double>(frames) / m_rate; };
  return report + Format("drops:          %" PRIu64
                         " (%.1f ms of sound; %.1f ms of silence skipped); underruns: %" PRIu64 "\n",
                         m_after.drops - m_before.drops, ms(m_after.droppedFrames - m_before.droppedFrames),
                         ms(m_after.skippedSilence - m_before.skippedSilence),
                         m_after.underruns - m_before.underruns);
}

}  // namespace viewer
