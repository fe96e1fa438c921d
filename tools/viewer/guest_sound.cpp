#include "guest_sound.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "reconnect_delay.h"
#include "stop_wait.h"

namespace viewer {
namespace {

constexpr int c_connectTimeoutMs = 5000;
// A tone starts where the stream turns loud, at -30 dBFS, after 100 ms below that.
constexpr int c_onsetLevel = 1000;
constexpr int c_onsetQuietMs = 100;
// A sound server gets even blocks of 5 ms; a file what came, up to 100 ms a write.
constexpr int c_playedBlockMs = 5;
constexpr int c_writtenBlockMs = 100;

// A connected TCP socket to the source (its first address), or -1 with the reason in `error`
// (empty for a stop).
int Connect(const SoundSource& source, int stop_fd, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(source.host.c_str(), std::to_string(source.port).c_str(), &hints, &found);
  if (lookup != 0) {
    error = "cannot find " + source.host + ": " + gai_strerror(lookup);
    return -1;
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int failure = errno;
  if (fd >= 0) failure = connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
  freeaddrinfo(found);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(failure);
    return -1;
  }
  if (failure == EINPROGRESS) {
    switch (WaitFor(fd, POLLOUT, stop_fd, c_connectTimeoutMs)) {
      case Wait::Stopped:
        error.clear();
        close(fd);
        return -1;
      case Wait::TimedOut:
        failure = ETIMEDOUT;
        break;
      case Wait::Ready: {
        socklen_t length = sizeof failure;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
        break;
      }
    }
  }
  if (failure == 0) return fd;
  error = std::string("cannot connect: ") + std::strerror(failure);
  close(fd);
  return -1;
}

}  // namespace

GuestSound::GuestSound(SoundSource source, std::unique_ptr<SoundOutput> output, ToneLog* tones)
    : m_source(std::move(source)),
      m_paced(output->Paced()),
      m_outputName(output->Name()),
      m_output(std::move(output)),
      m_tones(tones),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_buffer(PlayoutLimits::ForRate(m_source.rate), m_paced ? Pace::Steady : Pace::AsItComes) {
  if (m_wake < 0) throw std::runtime_error("cannot create an eventfd for the sound");
  m_receiver = std::thread([this] { Receive(); });
  m_player = std::thread([this] { Play(); });
}

GuestSound::~GuestSound() {
  Stop();
  m_receiver.join();
  m_player.join();
  close(m_wake);
}

void GuestSound::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_arrived.notify_all();
  eventfd_write(m_wake, 1);
}

PlayoutCounts GuestSound::Counts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_buffer.Counts();
}

void GuestSound::Receive() {
  const std::string from = m_source.host + ":" + std::to_string(m_source.port);
  ReconnectDelay delay;
  bool announced = false;
  while (!m_stop) {
    std::string reason;
    int fd = Connect(m_source, m_wake, reason);
    if (fd >= 0) {
      reason = ReceiveFrom(fd, [&] {
        if (!announced) {
          std::fprintf(stderr, "viewer: sound from %s (%d Hz, 16-bit stereo) goes to %s\n", from.c_str(),
                       m_source.rate, m_outputName.c_str());
        } else if (delay.Tries() > 0) {
          std::fprintf(stderr, "viewer: sound connected again to %s\n", from.c_str());
        }
        announced = true;
        delay.Connected();
      });
      close(fd);
    }
    if (m_stop) return;
    const std::chrono::seconds pause = delay.Next();
    std::fprintf(stderr, "viewer: sound from %s: %s; connecting again in %lld s (try %d)\n", from.c_str(),
                 reason.c_str(), static_cast<long long>(pause.count()), delay.Tries());
    if (WaitFor(-1, 0, m_wake, static_cast<int>(pause.count()) * 1000) == Wait::Stopped) return;
  }
}

std::string GuestSound::ReceiveFrom(int fd, const std::function<void()>& on_first_sound) {
  FrameAssembler assembler;
  // Per connection: a tone that sounds when the stream starts did not start then.
  OnsetDetector onsets(c_onsetLevel, static_cast<size_t>(m_source.rate) * c_onsetQuietMs / 1000);
  std::vector<uint8_t> bytes(64 * 1024);
  std::vector<StereoFrame> frames;
  std::vector<size_t> found;
  std::string reason;
  while (WaitFor(fd, POLLIN, m_wake, -1) != Wait::Stopped) {
    ssize_t count = recv(fd, bytes.data(), bytes.size(), 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      reason = count == 0 ? "the stream ended" : std::string("cannot read: ") + std::strerror(errno);
      break;
    }
    const WallClock::time_point arrived = WallClock::now();
    if (!m_receiving) {
      m_receiving = true;
      on_first_sound();
    }
    frames.clear();
    assembler.Feed(bytes.data(), static_cast<size_t>(count), frames);
    found.clear();
    if (m_tones != nullptr) onsets.Scan(frames.data(), frames.size(), found);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_buffer.Push(frames.data(), frames.size());
      // An onset and what follows it are still waiting: only older frames, or silence, are dropped.
      for (const size_t onset : found) {
        const size_t ahead = m_buffer.Size() - std::min(m_buffer.Size(), frames.size() - onset);
        m_tones->AddOnset({arrived, 1000.0 * static_cast<double>(ahead) / m_source.rate + m_outputLatencyMs});
      }
    }
    m_arrived.notify_one();
  }
  m_receiving = false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_buffer.StreamEnded();
  return reason;
}

void GuestSound::Play() {
  const size_t block =
      static_cast<size_t>(m_source.rate) * (m_paced ? c_playedBlockMs : c_writtenBlockMs) / 1000;
  std::vector<StereoFrame> frames(block);
  std::unique_lock<std::mutex> lock(m_mutex);
  // A file takes what waits before it ends; a sound server is left at once.
  while (!(m_stop && m_paced)) {
    size_t count = block;
    if (m_paced && !m_buffer.TakeBlock(frames.data(), block)) {
      // Silence, for as long as no sound waits: the server's own buffer stays full and its
      // stream running, so sound that comes is heard right after it, not once the server has
      // filled its buffer anew. The server's pace paces this loop.
      std::fill(frames.begin(), frames.end(), StereoFrame{});
    } else if (!m_paced && (count = m_buffer.TakeAvailable(frames.data(), block)) == 0) {
      if (m_stop) return;
      m_arrived.wait(lock);
      continue;
    }
    lock.unlock();
    const bool written = m_output->Write(frames.data(), count);
    const double latency_ms = m_output->LatencyMs();
    lock.lock();
    if (!written) {
      // The output said why; the receiver has nothing left to do.
      m_stop = true;
      eventfd_write(m_wake, 1);
      return;
    }
    m_outputLatencyMs = latency_ms;
  }
}

}  // namespace viewer
