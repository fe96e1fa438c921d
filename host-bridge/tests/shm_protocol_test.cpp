/*
 * Pins the byte layout of requests and statuses with literal bytes and round trips, then checks
 * how requests are classified and which segment sizes are accepted.
 */
#include "shm_protocol.h"

#include <gtest/gtest.h>

#include <array>

namespace dorvane {
namespace {

TEST(ShmProtocol, DecodesFourLittleEndianSignedFields) {
  const std::array<uint8_t, 16> bytes = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
                                         0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x80};
  const ShmRequest request = DecodeRequest(bytes);
  EXPECT_EQ(request.op, 1);
  EXPECT_EQ(request.a1, -1);
  EXPECT_EQ(request.a2, 4096);
  // The last field's bytes, 00 02 00 80, put 0x80 on top and so set the sign bit. The cast is
  // needed because 0x80000200 exceeds INT32_MAX.
  EXPECT_EQ(request.a3, static_cast<int32_t>(0x80000200u));
}

TEST(ShmProtocol, EncodeAndDecodeAreInverse) {
  // 2147483648 does not fit an int, so the smallest value is spelled -2147483647 - 1.
  const ShmRequest cases[] = {
      {1, 0, 1, 0}, {2, 7, 0, 0}, {3, 2147483647, 0, -2147483647 - 1}, {-5, 1, -1, 01600}};
  for (const ShmRequest& request : cases) {
    std::array<uint8_t, 16> bytes{};
    EncodeRequest(request, bytes);
    const ShmRequest back = DecodeRequest(bytes);
    EXPECT_EQ(back.op, request.op);
    EXPECT_EQ(back.a1, request.a1);
    EXPECT_EQ(back.a2, request.a2);
    EXPECT_EQ(back.a3, request.a3);
  }
}

TEST(ShmProtocol, StatusIsFourLittleEndianBytes) {
  std::array<uint8_t, 4> bytes{};
  EncodeStatus(-1, bytes);
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0xff, 0xff, 0xff, 0xff}));
  // The bytes of -1 read the same in either order; four different bytes show which end comes
  // first.
  EncodeStatus(0x01020304, bytes);
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(DecodeStatus(bytes), 0x01020304);
}

TEST(ShmProtocol, ClassifiesEveryOperation) {
  struct Case {
    ShmRequest request;
    ShmAction expected;
  };
  // For op 3 the outcome turns on a2: 0 removes, while 1 and 2 are dropped.
  const Case cases[] = {
      {{1, 5, 4096, 01000}, ShmAction::Get}, {{2, 5, 99, 99}, ShmAction::Attach},
      {{3, 5, 0, 99}, ShmAction::Remove},    {{3, 5, 1, 0}, ShmAction::Drop},  // IPC_SET
      {{3, 5, 2, 0}, ShmAction::Drop},       {{0, 5, 0, 0}, ShmAction::Drop},
      {{4, 5, 0, 0}, ShmAction::Drop},       {{-1, 5, 0, 0}, ShmAction::Drop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op=" << c.request.op << " a2=" << c.request.a2);
    EXPECT_EQ(ClassifyRequest(c.request), c.expected);
  }
}

TEST(ShmProtocol, SizeBoundsAreOneTo64MiB) {
  struct Case {
    int32_t size;
    bool valid;
  };
  // 0x4000000 is 67108864, exactly 64 MiB, and still accepted; one byte more is not.
  const Case cases[] = {{0, false},   {-1, false},       {-2147483647 - 1, false}, {1, true},
                        {4096, true}, {0x4000000, true}, {0x4000001, false},       {2147483647, false}};
  for (const Case& c : cases) EXPECT_EQ(ValidSegmentSize(c.size), c.valid) << c.size;
}

}  // namespace
}  // namespace dorvane
