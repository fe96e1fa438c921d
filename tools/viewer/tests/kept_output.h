#pragma once

// A sound output for the tests: it takes what comes as it comes, as a file does, and keeps it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sound_output.h"

namespace viewer {

class KeptOutput : public SoundOutput {
 public:
  bool Paced() const override { return false; }
  bool Write(const StereoFrame* frames, size_t count) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.insert(m_frames.end(), frames, frames + count);
    m_written.notify_all();
    return true;
  }
  double LatencyMs() override { return 0; }
  std::string Name() const override { return "the test"; }

  // The frames once `count` have come, or what came within 10 s.
  std::vector<StereoFrame> Await(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames.size() >= count; });
    return m_frames;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_written;
  std::vector<StereoFrame> m_frames;  // guarded by m_mutex
};

}  // namespace viewer
