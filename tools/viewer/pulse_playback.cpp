#include "pulse_playback.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

#include <cstdio>

namespace viewer {

// The server's buffer for the stream: 20 ms, asked for in pieces of 5 ms, as the viewer writes.
constexpr int c_serverBufferMs = 20;
constexpr int c_serverRequestMs = 5;

std::unique_ptr<PulsePlayback> PulsePlayback::Open(int rate, std::string& error) {
  // Native byte order: the frames are handed over as they lie in memory.
  pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), 2};
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(c_serverBufferMs * PA_USEC_PER_MSEC, &spec));
  buffer.prebuf = static_cast<uint32_t>(-1);  // as much as tlength
  buffer.minreq = static_cast<uint32_t>(pa_usec_to_bytes(c_serverRequestMs * PA_USEC_PER_MSEC, &spec));
  buffer.fragsize = static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple* stream = pa_simple_new(nullptr, "kestry viewer", PA_STREAM_PLAYBACK, nullptr, "guest desktop",
                                    &spec, nullptr, &buffer, &code);
  if (stream == nullptr) {
    error = pa_strerror(code);
    return nullptr;
  }
  return std::unique_ptr<PulsePlayback>(new PulsePlayback(stream));
}

PulsePlayback::~PulsePlayback() { pa_simple_free(m_stream); }

bool PulsePlayback::Write(const StereoFrame* frames, size_t count) {
  int code = 0;
  if (pa_simple_write(m_stream, frames, count * sizeof(StereoFrame), &code) == 0) return true;
  std::fprintf(stderr, "viewer: the sound server took no more sound (%s); the picture goes on without it\n",
               pa_strerror(code));
  return false;
}

double PulsePlayback::LatencyMs() {
  int code = 0;
  pa_usec_t latency = pa_simple_get_latency(m_stream, &code);
  return latency == static_cast<pa_usec_t>(-1) ? 0 : static_cast<double>(latency) / 1000.0;
}

}  // namespace viewer
