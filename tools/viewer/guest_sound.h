#pragma once

// The guest's sound, as the launcher receives it: the guest's sound server streams what it plays
// over TCP (its simple protocol: bare 16-bit little-endian stereo frames at the guest's rate, from
// the moment of connection, silence included), and the viewer plays it here.
//
// Two threads of its own. The receiver connects, reads, cuts the bytes into frames and puts them
// into the playout buffer; when the stream ends (the guest's sound server ended, and its
// supervisor will start it again) or cannot be had, it connects again after a pause, as the
// picture's side does (ReconnectDelay), saying so in one line per try. The player takes frames
// from the buffer and writes them to the output: to a sound server, a block of 5 ms at a time, or
// silence when none waits, at the pace the server takes them; to a file, what came as it comes.
// The buffer and the output's last latency are guarded by one mutex; the receiver alone touches
// the socket, the player alone the output. Destruction stops both, whatever they wait on: the
// receiver waits on an eventfd beside its socket, the player on the buffer's condition or, for at
// most one block, on the sound server.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "playout_buffer.h"
#include "sound_output.h"
#include "tone_timing.h"

namespace viewer {

struct SoundSource {
  std::string host = "127.0.0.1";
  int port = 4714;
  int rate = 44100;  // the guest's, which its stream does not tell
};

class GuestSound {
 public:
  // Starts both threads. With `tones`, every tone onset found in the stream is noted there with
  // the time its read returned and how long it then had to go until heard.
  GuestSound(SoundSource source, std::unique_ptr<SoundOutput> output, ToneLog* tones);
  ~GuestSound();
  GuestSound(const GuestSound&) = delete;
  GuestSound& operator=(const GuestSound&) = delete;

  // The stream brings sound now (it has since this connection was made).
  bool Receiving() const { return m_receiving; }
  // What the buffer did since the start.
  PlayoutCounts Counts() const;
  // Whether the output plays at its own pace (SoundOutput::Paced), and its name.
  bool Paced() const { return m_paced; }
  const std::string& OutputName() const { return m_outputName; }

 private:
  void Receive();
  // Reads one connection until it ends or a stop; returns why it ended (empty for a stop).
  // `on_first_sound` runs when its first bytes come.
  std::string ReceiveFrom(int fd, const std::function<void()>& on_first_sound);
  void Play();
  void Stop();

  const SoundSource m_source;
  const bool m_paced;
  const std::string m_outputName;
  std::unique_ptr<SoundOutput> m_output;  // the player's alone
  ToneLog* m_tones;
  int m_wake;  // eventfd: readable once a stop is asked
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_receiving{false};

  mutable std::mutex m_mutex;
  std::condition_variable m_arrived;  // frames pushed, or a stop
  PlayoutBuffer m_buffer;             // guarded by m_mutex
  double m_outputLatencyMs = 0;       // guarded by m_mutex: the output's, after the last block

  std::thread m_receiver;
  std::thread m_player;
};

}  // namespace viewer
