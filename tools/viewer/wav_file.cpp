/*
 * Turns frames into little-endian 16-bit samples and appends them behind a 44-byte header, whose
 * two size fields are patched in place after each block. m_dataBytes drives it all: it gives the
 * offset of the next block, the room left and both sizes, and it grows only once a block is fully
 * written. Write returns false on a failure or when the file is full.
 */
#include "wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace viewer {
namespace {

constexpr uint16_t c_channels = 2;
constexpr uint16_t c_bitsPerSample = 16;
// The sizes are 32-bit: RIFF's size counts the 36 bytes of header after its own field too.
constexpr uint32_t c_mostDataBytes = (UINT32_MAX - 36) / c_bytesPerFrame * c_bytesPerFrame;

// Low byte first, as RIFF wants, whatever the machine's own byte order: 0x1234 becomes 34 12.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

std::array<uint8_t, c_wavHeaderBytes> WavHeader(int rate, uint32_t data_bytes) {
  std::array<uint8_t, c_wavHeaderBytes> header{};
  uint8_t* h = header.data();
  std::memcpy(h, "RIFF", 4);
  // The header's 44 bytes less the 8 of "RIFF" and this field leave 36, so 1000 bytes of sound
  // give 1036.
  Put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);  // the format chunk's size
  Put16(h + 20, 1);   // PCM
  Put16(h + 22, c_channels);
  Put32(h + 24, static_cast<uint32_t>(rate));
  Put32(h + 28, static_cast<uint32_t>(rate) * c_bytesPerFrame);  // bytes a second
  Put16(h + 32, c_bytesPerFrame);                                // bytes a frame
  Put16(h + 34, c_bitsPerSample);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data_bytes);
  return header;
}

WavFile::WavFile(const std::string& path, int rate)
    : m_path(path), m_rate(rate), m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  if (m_fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  const auto header = WavHeader(rate, 0);
  if (!WriteAt(header.data(), header.size(), 0)) {
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    close(m_fd);
    throw std::runtime_error("cannot write to " + path + ": " + std::strerror(errno));
  }
}

WavFile::~WavFile() { close(m_fd); }

bool WavFile::Write(const StereoFrame* frames, size_t count) {
  // Counted in whole frames, so a block that does not fit is cut between frames; the part that
  // fits is still written before Write returns false.
  const size_t room = (c_mostDataBytes - m_dataBytes) / c_bytesPerFrame;
  const bool full = count > room;
  if (full) count = room;
  std::vector<uint8_t> bytes(count * c_bytesPerFrame);
  for (size_t i = 0; i < count; ++i) {
    // The cast keeps a negative sample's bits: -2 becomes 0xFFFE and is stored as FE FF.
    Put16(&bytes[i * c_bytesPerFrame], static_cast<uint16_t>(frames[i].left));
    Put16(&bytes[i * c_bytesPerFrame + 2], static_cast<uint16_t>(frames[i].right));
  }
  // The sound first, then the sizes that take it in.
  if (!WriteAt(bytes.data(), bytes.size(), c_wavHeaderBytes + off_t{m_dataBytes})) {
    std::fprintf(stderr, "viewer: cannot write the sound to %s: %s; the picture goes on without it\n",
                 m_path.c_str(), std::strerror(errno));
    return false;
  }
  m_dataBytes += static_cast<uint32_t>(bytes.size());
  const auto header = WavHeader(m_rate, m_dataBytes);
  // Only the two size fields change, at offsets 4 and 40; the rest of the header stays as the
  // constructor wrote it.
  if (!WriteAt(&header[4], 4, 4) || !WriteAt(&header[40], 4, 40)) {
    std::fprintf(stderr, "viewer: cannot write the sizes of %s: %s; the picture goes on without sound\n",
                 m_path.c_str(), std::strerror(errno));
    return false;
  }
  if (full) {
    std::fprintf(stderr,
                 "viewer: %s is full (4 GiB, the most a WAV file holds); the picture goes on without sound\n",
                 m_path.c_str());
  }
  return !full;
}

bool WavFile::WriteAt(const uint8_t* bytes, size_t count, off_t offset) {
  // pwrite may take only part of the bytes, so the loop goes on from where it stopped. A count of
  // zero succeeds at once, and a write that takes nothing counts as failure rather than looping
  // for ever.
  while (count > 0) {
    ssize_t written = pwrite(m_fd, bytes, count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
    offset += written;
  }
  return true;
}

}  // namespace viewer
