#pragma once

// Where the guest's sound goes: the local sound server, or a WAV file.

#include <cstddef>
#include <string>

#include "sound_frames.h"

namespace viewer {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // True when it takes sound at the pace it plays it (a sound server): it is given even blocks,
  // from a buffer that drops what lags; false when it takes what came as it comes (a file).
  virtual bool Paced() const = 0;
  // Writes `count` frames, waiting while the output is full. False, once it has said why on
  // standard error, when it can take no more.
  virtual bool Write(const StereoFrame* frames, size_t count) = 0;
  // How long what was written last takes to be heard, in milliseconds; 0 for a file.
  virtual double LatencyMs() = 0;
  // For the viewer's messages: "the sound server", or the file's name.
  virtual std::string Name() const = 0;
};

}  // namespace viewer
