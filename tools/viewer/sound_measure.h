#pragma once

// The sound's part of the measuring mode. Tones are played in the guest through its shell-command
// service (a Unix socket that runs one command as the session user and streams its output back):
// one command plays them one after another, each a short 1 kHz tone after half a second of
// silence, each through a player of its own (pacat, asked for a 20 ms buffer), and prints the
// wall-clock time just before it starts each player. Those times are the tones' starts; the
// sound's receiver notes when each tone's onset arrives (ToneLog). A thread of its own waits for
// the stream to bring sound, sends the command, reads the times, and, once the command has ended
// and the last tone has had time to arrive, is done.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "guest_sound.h"
#include "tone_timing.h"

namespace viewer {

// The guest's command that plays `count` tones at `rate` and prints "tone NANOSECONDS" (since the
// epoch) just before each.
std::string ToneCommand(int rate, int count);

class SoundMeasure {
 public:
  static constexpr int c_tones = 20;

  // Starts the thread; `on_done` runs on it when the measure is done (or failed).
  SoundMeasure(std::string shell_socket, int rate, const GuestSound& sound, ToneLog& tones,
               std::function<void()> on_done);
  ~SoundMeasure();
  SoundMeasure(const SoundMeasure&) = delete;
  SoundMeasure& operator=(const SoundMeasure&) = delete;

  bool Done() const { return m_done; }
  // Done, and the tones were played (whether or not any was found).
  bool Measured() const;
  // The figures, once done: the tones' delays and what the playout buffer did meanwhile.
  std::string Report() const;

 private:
  void Run();
  // Sends the command and takes its output: empty when the tones were played, what went wrong
  // else, nothing when a stop came first.
  std::optional<std::string> PlayTones();
  void TakeLine(const std::string& line);
  void Finish(const std::string& failure);

  const std::string m_socketPath;
  const int m_rate;
  const GuestSound& m_sound;
  ToneLog& m_tones;
  std::function<void()> m_onDone;
  int m_wake;  // eventfd: readable once a stop is asked
  std::atomic<bool> m_done{false};
  mutable std::mutex m_mutex;
  std::string m_failure;   // guarded by m_mutex
  PlayoutCounts m_before;  // guarded by m_mutex: when the tones began
  PlayoutCounts m_after;   // guarded by m_mutex: when they were done
  std::thread m_thread;
};

}  // namespace viewer
