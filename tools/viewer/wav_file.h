#pragma once

// The guest's sound into a WAV file (16-bit PCM, two channels, the guest's rate), for tests and
// for people without speakers. The header's two sizes are set again after every write, the sound
// written first: whenever the viewer stops, by its own stop or killed by any signal, the file is
// a whole WAV file of what it had written, and never claims more than it holds.

#include <array>
#include <cstdint>
#include <string>

#include "sound_output.h"

namespace viewer {

constexpr size_t c_wavHeaderBytes = 44;

// The header of a file whose sound is `data_bytes` long.
std::array<uint8_t, c_wavHeaderBytes> WavHeader(int rate, uint32_t data_bytes);

class WavFile : public SoundOutput {
 public:
  // Creates the file, or empties it, with the header of an empty sound; throws std::runtime_error,
  // naming the file, when that fails.
  WavFile(const std::string& path, int rate);
  ~WavFile() override;
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  bool Paced() const override { return false; }
  bool Write(const StereoFrame* frames, size_t count) override;
  double LatencyMs() override { return 0; }
  std::string Name() const override { return m_path; }

 private:
  bool WriteAt(const uint8_t* bytes, size_t count, off_t offset);

  std::string m_path;
  int m_rate;
  int m_fd;
  uint32_t m_dataBytes = 0;
};

}  // namespace viewer
