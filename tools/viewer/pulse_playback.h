#pragma once

// The guest's sound on this machine's sound server, through libpulse's simple API: one playback
// stream at the guest's rate, 16-bit stereo, whose server-side buffer is kept short so that what
// the viewer hands it is heard soon.

#include <memory>
#include <string>

#include "sound_output.h"

struct pa_simple;

namespace viewer {

class PulsePlayback : public SoundOutput {
 public:
  // Connects to the sound server (the one the environment and libpulse's settings name); null,
  // with the server's answer in `error`, when there is none to be had.
  static std::unique_ptr<PulsePlayback> Open(int rate, std::string& error);
  ~PulsePlayback() override;

  bool Paced() const override { return true; }
  bool Write(const StereoFrame* frames, size_t count) override;
  double LatencyMs() override;
  std::string Name() const override { return "the sound server"; }

 private:
  explicit PulsePlayback(pa_simple* stream) : m_stream(stream) {}

  pa_simple* m_stream;
};

}  // namespace viewer
