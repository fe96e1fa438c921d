/*
 * Checks the 44-byte header and the samples of a 16-bit stereo WAV file byte by byte. Header
 * fields are read back as little-endian words. The file tests compare what is on disk with an
 * expected image that grows with each write, its header replaced to match the new length.
 */
#include "wav_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "temp_dir.h"

namespace viewer {
namespace {

std::vector<uint8_t> Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would reach
// the sign bit of an int.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(WavHeader, DescribesSixteenBitStereoPcm) {
  const auto header = WavHeader(48000, 400);
  const std::vector<uint8_t> bytes(header.begin(), header.end());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 of header less 8, plus 400 of data, is 436.
  EXPECT_EQ(Read32(bytes, 4), 436u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Read32(bytes, 16), 16u);
  // Two 16-bit fields are read as one word, the earlier one in the low half.
  EXPECT_EQ(Read32(bytes, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(Read32(bytes, 24), 48000u);
  // Bytes per second: 48000 frames of 4 bytes.
  EXPECT_EQ(Read32(bytes, 28), 192000u);
  EXPECT_EQ(Read32(bytes, 32), 4u | 16u << 16);  // four bytes a frame, 16 bits a sample
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  EXPECT_EQ(Read32(bytes, 40), 400u);
}

// The file is whole after every write, while it is still open: a viewer killed then leaves a
// file whose header tells exactly what it holds.
TEST(WavFile, IsWholeAfterEveryWrite) {
  kestry::testing::TempDir scratch;
  const std::string path = scratch.File("out.wav");
  WavFile file(path, 44100);
  EXPECT_EQ(Contents(path).size(), c_wavHeaderBytes);
  const std::vector<StereoFrame> first = {{1, -1}, {0x1234, -32768}};
  const std::vector<StereoFrame> second = {{32767, 0}};
  const auto first_header = WavHeader(44100, 8);
  std::vector<uint8_t> expected(first_header.begin(), first_header.end());
  ASSERT_TRUE(file.Write(first.data(), first.size()));
  // Low byte first: 0x1234 becomes 34 12, and -32768 becomes 00 80.
  for (uint8_t byte : {0x01, 0x00, 0xff, 0xff, 0x34, 0x12, 0x00, 0x80}) expected.push_back(byte);
  EXPECT_EQ(Contents(path), expected);
  ASSERT_TRUE(file.Write(second.data(), second.size()));
  // The length covers both writes, three frames of 4 bytes, not just the latest one.
  const auto header = WavHeader(44100, 12);
  std::copy(header.begin(), header.end(), expected.begin());
  for (uint8_t byte : {0xff, 0x7f, 0x00, 0x00}) expected.push_back(byte);
  EXPECT_EQ(Contents(path), expected);
}

TEST(WavFile, NamesAFileItCannotCreate) {
  kestry::testing::TempDir scratch;
  // The folder "missing" is never made, so creating the file fails.
  const std::string path = scratch.File("missing/out.wav");
  try {
    WavFile file(path, 44100);
    FAIL() << "no error for " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace viewer
