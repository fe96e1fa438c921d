/*
 * Tests the decoder on datagrams built by hand, then the receiver over a real socket. Header, Cat,
 * Text and U32 assemble the bytes field by field, so each case spells out its wire layout. The
 * table test sends every case through DecodeDatagram and FormatThreadtime and compares kind, raw
 * bytes and the complete line. The fixture adds a scratch directory and a Send that writes to the
 * receiver's path from the same process, which makes the expected pid and uid known.
 */
#include "logd_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "logd_receiver.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Header for buffer `id`, thread 0x1234, 2026-12-16 15:04:05.678890738 UTC.
Bytes Header(std::uint8_t id) { return {id, 0x34, 0x12, 0x65, 0xA8, 0x22, 0x6B, 0xF2, 0x0C, 0x77, 0x28}; }

// Joins the parts without gaps, as the fields lie in a datagram.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Pass false for a text cut before its NUL, or for an event string, whose end is given by a
// length.
Bytes Text(const std::string& s, bool nul = true) {
  Bytes out(s.begin(), s.end());
  if (nul) out.push_back(0);
  return out;
}

// Lowest byte first: 1006 (0x3EE) becomes EE 03 00 00.
Bytes U32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// One datagram with the kind and the exact output expected of it; `name` identifies the case in a
// failure message.
struct DecodeCase {
  const char* name;
  Bytes datagram;
  logd::RecordKind kind;
  const char* line;  // FormatThreadtime in UTC
};

// All cases but the two shorter than a header share one time and thread, so their lines differ
// only from the priority letter on. The PID column is "-" because credentials come from a
// receiver, not from the bytes. In "long event" the two words, low then high, make 2^32 + 1 =
// 4294967297. "oversized" has 11 header bytes, 1 priority byte, 2 for the tag and 4071 for the
// message: 4085, six over the limit of 4079.
const DecodeCase kCases[] = {
    {"text", Cat({Header(0), {4}, Text("kestrymgr"), Text("main:12: started")}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 I kestrymgr: main:12: started"},
    {"short tag padded", Cat({Header(3), {6}, Text("ab"), Text("x")}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 E ab      : x"},
    {"multi-line message", Cat({Header(0), {3}, Text("t"), Text("one\n\ntwo\n\n")}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 D t       : one\n"
     "\n"
     "                                           two"},
    {"message without NUL", Cat({Header(0), {5}, Text("t"), Text("abc", false)}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 W t       : abc [cut]"},
    {"tag without NUL", Cat({Header(0), {7}, Text("tagtag", false)}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 F tagtag  :  [cut]"},
    {"unknown priority", Cat({Header(1), {0x63}, Text("t"), Text("m")}), logd::RecordKind::Text,
     "12-16 15:04:05.678     -  4660 ? t       : m"},
    {"string event", Cat({Header(2), U32(42), {2}, U32(3), Text("abc", false)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I events:42: abc"},
    {"cut string event", Cat({Header(6), U32(7), {2}, U32(9), Text("abc", false)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I security:7: abc [cut]"},
    {"int event", Cat({Header(2), U32(5), {0}, U32(0xFFFFFFFE)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I events:5: -2"},
    {"long event", Cat({Header(5), U32(5), {1}, U32(1), U32(1)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I stats:5 : 4294967297"},
    {"float event", Cat({Header(2), U32(5), {4}, U32(0x3FC00000)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I events:5: 1.5"},
    {"plain event bytes", Cat({Header(2), U32(9), {0xAB, 0x01}}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I events:9: [ab 01]"},
    {"event tag only", Cat({Header(2), U32(9)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I events:9: []"},
    {"lost report", Cat({Header(2), U32(1006), {0}, U32(3)}), logd::RecordKind::LostReport,
     "12-16 15:04:05.678     -  4660 W logd    : 3 records lost"},
    {"1006 on stats is an event", Cat({Header(5), U32(1006), {0}, U32(3)}), logd::RecordKind::Event,
     "12-16 15:04:05.678     -  4660 I stats:1006: 3"},
    {"empty",
     {},
     logd::RecordKind::Malformed,
     "--/-- --:--:--.---     -     ? ? <bad>   : bad datagram: short datagram: 0 bytes (0 bytes)"},
    {"short header", Bytes{0, 1, 2, 3, 4}, logd::RecordKind::Malformed,
     "--/-- --:--:--.---     -     ? ? <bad>   : bad datagram: short datagram: 5 bytes (5 bytes)"},
    {"header only text", Header(0), logd::RecordKind::Malformed,
     "12-16 15:04:05.678     -  4660 ? <bad>   : bad datagram: truncated text record: no priority (11 bytes, "
     "buffer 0)"},
    {"cut event tag", Cat({Header(2), {1, 2, 3}}), logd::RecordKind::Malformed,
     "12-16 15:04:05.678     -  4660 ? <bad>   : bad datagram: truncated event record: 3 payload bytes (14 "
     "bytes, buffer 2)"},
    {"unknown buffer", Cat({Header(9), {4}, Text("t"), Text("m")}), logd::RecordKind::Malformed,
     "12-16 15:04:05.678     -  4660 ? <bad>   : bad datagram: unknown buffer 9 (16 bytes, buffer 9)"},
    {"oversized", Cat({Header(0), {4}, Text("t"), Text(std::string(4070, 'x'))}), logd::RecordKind::Malformed,
     "12-16 15:04:05.678     -  4660 ? <bad>   : bad datagram: oversized datagram: 4085 bytes (4085 bytes, "
     "buffer 0)"},
};

TEST(LogdRecord, DecodesAndFormatsEachKindOfDatagram) {
  for (const DecodeCase& c : kCases) {
    // Names the case in any failure below; the EXPECT checks let the remaining cases run.
    SCOPED_TRACE(c.name);
    const logd::Record r = logd::DecodeDatagram(c.datagram);
    EXPECT_EQ(r.kind, c.kind) << r.problem;
    EXPECT_EQ(r.raw, c.datagram);
    // UTC keeps the expected hour independent of the machine's time zone.
    EXPECT_EQ(logd::FormatThreadtime(r, logd::TimeZone::Utc), c.line);
  }
}

// Checks the fields themselves, where the formatted line shows them rounded, padded or not at all.
TEST(LogdRecord, ExposesHeaderAndFields) {
  const Bytes datagram = Cat({Header(3), {6}, Text("tag"), Text("msg")});
  const logd::Record text = logd::DecodeDatagram(datagram);
  EXPECT_EQ(text.buffer_id, 3);
  EXPECT_EQ(text.tid, 0x1234);
  // Header bytes 65 A8 22 6B, read from the lowest up.
  EXPECT_EQ(text.sec, 0x6B22A865u);
  EXPECT_EQ(text.nsec, 0x28770CF2u);
  EXPECT_EQ(text.priority, 6);
  EXPECT_EQ(text.tag, "tag");
  EXPECT_EQ(text.message, "msg");
  EXPECT_FALSE(text.cut);
  // Priority, "tag" and "msg" with their NULs: 1 + 4 + 4 = 9 bytes.
  EXPECT_EQ(text.payload().size(), datagram.size() - logd::kHeaderSize);

  const logd::Record lost = logd::DecodeDatagram(Cat({Header(2), U32(1006), {0}, U32(77)}));
  EXPECT_EQ(lost.event_tag, 1006u);
  EXPECT_EQ(lost.lost_count, 77u);
  // The type byte and the count remain in event_bytes even though lost_count has been decoded from
  // them.
  EXPECT_EQ(lost.event_bytes, (Bytes{0, 77, 0, 0, 0}));

  // A string of length zero must give a present but empty event_string, distinct from an event
  // that is no string.
  const logd::Record event = logd::DecodeDatagram(Cat({Header(2), U32(1), {2}, U32(0)}));
  ASSERT_TRUE(event.event_string.has_value());
  EXPECT_EQ(*event.event_string, "");
}

TEST(LogdRecord, KernelCutDatagramIsOversizedNotValid) {
  // The receiver read 15 bytes of a longer datagram: what it holds looks like a whole record.
  const Bytes kept = Cat({Header(0), {4}, Text("t"), Text("m")});
  // The bytes held would decode as valid text; only the separate length reveals the cut.
  EXPECT_EQ(logd::DecodeDatagram(kept, 9000).kind, logd::RecordKind::Malformed);
}

TEST(LogdRecord, PriorityLetters) {
  // Positions 0 to 8 are the priorities of the same number; the last character stands for -1,
  // below the range.
  EXPECT_EQ(std::string("??VDIWEFS?"),
            std::string({logd::PriorityLetter(0), logd::PriorityLetter(1), logd::PriorityLetter(2),
                         logd::PriorityLetter(3), logd::PriorityLetter(4), logd::PriorityLetter(5),
                         logd::PriorityLetter(6), logd::PriorityLetter(7), logd::PriorityLetter(8),
                         logd::PriorityLetter(-1)}));
}

// Gives each test its own socket path, so tests running in parallel do not take each other's
// datagrams.
class ReceiverTest : public ::testing::Test {
 protected:
  // Sends one whole datagram from a new, unbound socket. A Receiver must already be bound at
  // m_path, or sendto fails. The function returns void because ASSERT_EQ needs that.
  void Send(const Bytes& datagram) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, m_path.c_str());
    ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    close(fd);
  }

  // Must be declared first: m_dir refers to its path and m_path is built from it, and members are
  // initialised in this order.
  kestry::testing::TempDir m_scratch;
  const std::string& m_dir = m_scratch.path();
  const std::string m_path = m_scratch.File("logdw");
};

TEST_F(ReceiverTest, ReceivesDecodesAndNamesTheSender) {
  logd::Receiver receiver(m_path);
  const Bytes good = Cat({Header(0), {4}, Text("t"), Text("m")});
  // Two bytes, too short for a header: the bad datagram goes first to show that the good one
  // behind it still arrives.
  Send(Bytes{1, 2});
  Send(good);
  const auto bad = receiver.Receive();
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->kind, logd::RecordKind::Malformed);
  const auto record = receiver.Receive();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->raw, good);
  // Sender and receiver are the same process here.
  EXPECT_EQ(record->pid, getpid());
  EXPECT_EQ(record->uid, getuid());
  // A zero timeout only looks at the queue, which the two calls above have emptied.
  EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(0)).has_value());
}

TEST_F(ReceiverTest, SeesOversizedDatagramsAndDrains) {
  logd::Receiver receiver(m_path);
  // 12252 bytes in all, more than the receiver's 8158-byte buffer, so this takes the path where
  // the kernel cuts the datagram.
  Send(Cat({Header(0), {4}, Text("t"), Text(std::string(3 * logd::kMaxDatagram, 'x'))}));
  const auto big = receiver.Receive();
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->kind, logd::RecordKind::Malformed);
  EXPECT_NE(big->problem.find("oversized"), std::string::npos);
  // A bare header is malformed as a record, but Drain counts datagrams without decoding them.
  Send(Header(0));
  Send(Header(0));
  EXPECT_EQ(receiver.Drain(), 2u);
}

TEST_F(ReceiverTest, ReplacesStaleSocketAndRemovesItsFile) {
  { logd::Receiver first(m_path); }
  // The scope above has ended, and the destructor must have taken the file with it.
  EXPECT_NE(access(m_path.c_str(), F_OK), 0);
  {
    logd::Receiver first(m_path);
    // Takes over the path while `first` is still open; `first` keeps its descriptor, but new
    // datagrams go to `second`.
    logd::Receiver second(m_path);
    Send(Header(0));
    // The bare header decodes as Malformed; has_value shows only that it arrived here.
    EXPECT_TRUE(second.Receive().has_value());
  }
  // The constructor accepts ENOENT from unlink, so it is bind that fails on the missing directory.
  EXPECT_THROW(logd::Receiver(m_dir + "/missing/logdw"), std::system_error);
}

}  // namespace
