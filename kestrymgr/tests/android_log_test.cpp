/*
 * Checks the logging calls by what arrives at a socket standing in for the daemon: results, errno,
 * exact datagram bytes, filtering, loss counts, socket lifetime, and behaviour across threads and
 * forks. Most cases bind a receiver, make some calls, then take the records in order and compare
 * them with bytes put together by B, Cat and LE32. Order matters inside a case, because the
 * minimum priority, default tag, logger, open sockets and count of lost records carry over from
 * one call to the next. LimitPayload is the exception: it is tested directly on a table, without a
 * socket.
 */
#include "android_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "android_log_logd.h"
#include "logd_receiver.h"
#include "private_mount_ns.h"

// Every case runs as a process of its own in a private mount namespace, with a fresh tmpfs on
// /dev/socket: the unit's process-wide state starts new each time, and a logd::Receiver bound at
// "/dev/socket/logdw" plays the daemon. A datagram is queued on the receiver before sendmsg
// returns, so "nothing was sent" is checked by a receive that does not wait.

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr milliseconds c_noWait{0};

// Embedded NULs survive only if the string was built with an explicit length:
// std::string("tag\0hello\0", 10) gives ten bytes, while the bare literal would end after "tag".
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Low byte first whatever the host's byte order: 1006 is 0x3EE and becomes EE 03 00 00.
Bytes LE32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes Payload(const logd::Record& r) { return Bytes(r.payload().begin(), r.payload().end()); }

class AndroidLogTest : public ::testing::Test {
 protected:
  void SetUp() override { kestry::testing::MountTmpfs("/dev/socket"); }

  // The next datagram, which must come.
  logd::Record Next(logd::Receiver& logd) {
    std::optional<logd::Record> r = logd.Receive();
    // The ASSERT macros need a function that returns void, so the failure is recorded here and the
    // case goes on with a default Record. Cases that take slices of raw therefore assert its size
    // first.
    if (!r) ADD_FAILURE() << "no datagram arrived";
    return r.value_or(logd::Record{});
  }
};

// --- Filter, results and errno ----------------------------------------------------------------

TEST_F(AndroidLogTest, InitialFilterRefusesUnknownAndDefaultOnly) {
  logd::Receiver logd;
  // Priorities 0 and 1 lie below ANDROID_LOG_VERBOSE, which is 2, and give -1. The values 2 to 8
  // pass, so the filter has a lower bound and no upper one within this range.
  for (int priority = 0; priority <= 8; ++priority) {
    SCOPED_TRACE(priority);
    const bool passes = priority >= ANDROID_LOG_VERBOSE;
    EXPECT_EQ(__android_log_write(priority, "tag", "text"), passes ? 1 : -1);
    std::optional<logd::Record> r = logd.Receive(c_noWait);
    ASSERT_EQ(r.has_value(), passes);
    if (passes) {
      EXPECT_EQ(r->priority, priority);
    }
  }
}

TEST_F(AndroidLogTest, MinimumPriorityDecidesWritesAndLoggable) {
  logd::Receiver logd;
  EXPECT_EQ(__android_log_get_minimum_priority(), ANDROID_LOG_DEFAULT);
  EXPECT_EQ(__android_log_is_loggable(3, "tag", 4), 0);  // the default priority stands in
  EXPECT_EQ(__android_log_is_loggable_len(4, "tag", 3, 4), 1);
  // The setter returns the previous minimum: 1 is ANDROID_LOG_DEFAULT here, and the last call of
  // this case gets the 6 back.
  EXPECT_EQ(__android_log_set_minimum_priority(6), 1);
  EXPECT_EQ(__android_log_get_minimum_priority(), 6);
  // Once a minimum is set, the last argument no longer decides: 5 is refused although a default of
  // 3 would admit it, and 6 passes although a default of 7 would refuse it.
  EXPECT_EQ(__android_log_is_loggable(5, "tag", 3), 0);
  EXPECT_EQ(__android_log_is_loggable(6, "tag", 7), 1);
  EXPECT_EQ(__android_log_write(5, "tag", "refused"), -1);
  EXPECT_EQ(__android_log_print(5, "tag", "%s", "refused"), -1);
  EXPECT_EQ(__android_log_buf_print(LOG_ID_MAIN, 5, "tag", "%s", "refused"), -1);
  EXPECT_EQ(__android_log_buf_write(LOG_ID_MAIN, 5, "tag", "refused"), -1);
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
  EXPECT_EQ(__android_log_write(6, "tag", "passes"), 1);
  EXPECT_EQ(Next(logd).message, "passes");
  EXPECT_EQ(__android_log_set_minimum_priority(ANDROID_LOG_DEFAULT), 6);
}

TEST_F(AndroidLogTest, TextCallsLeaveErrnoAlone) {
  // With no daemon the write fails inside; with a refused priority nothing happens: neither shows.
  for (int priority : {ANDROID_LOG_INFO, ANDROID_LOG_DEFAULT}) {
    // No system error has the number 1234, so a value left behind by a failed send cannot be
    // mistaken for it. It is set once for each priority, and the four calls must hand it on
    // unchanged.
    errno = 1234;
    __android_log_write(priority, "tag", "text");
    EXPECT_EQ(errno, 1234);
    __android_log_print(priority, "tag", "%d", 1);
    EXPECT_EQ(errno, 1234);
    __android_log_buf_print(LOG_ID_SYSTEM, priority, "tag", "%d", 1);
    EXPECT_EQ(errno, 1234);
    __android_log_message record{sizeof record, LOG_ID_MAIN, priority, "tag", nullptr, 0, "text"};
    __android_log_write_log_message(&record);
    EXPECT_EQ(errno, 1234);
  }
}

// --- Datagram layout ----------------------------------------------------------------------------

TEST_F(AndroidLogTest, TextDatagramIsByteExact) {
  logd::Receiver logd;
  timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "tag", "hello"), 1);
  clock_gettime(CLOCK_REALTIME, &after);
  const logd::Record r = Next(logd);
  const auto tid = static_cast<std::uint16_t>(gettid());
  // Eleven header bytes (one for the buffer, two for the thread id, four for the seconds, four for
  // the nanoseconds), then the priority byte, "tag" with its NUL and "hello" with its NUL: 11 + 1
  // + 4 + 6 = 22.
  ASSERT_EQ(r.raw.size(), 11u + 1 + 4 + 6);
  // The thread id is cut to 16 bits and sent low byte first: thread 0x12345 would appear as 45 23.
  EXPECT_EQ(Bytes(r.raw.begin(), r.raw.begin() + 3),
            (Bytes{0, static_cast<std::uint8_t>(tid), static_cast<std::uint8_t>(tid >> 8)}));
  EXPECT_EQ(Payload(r), Cat({{4}, B(std::string("tag\0hello\0", 10))}));
  const auto ns = [](std::uint64_t s, std::uint64_t n) { return s * 1000000000 + n; };
  // The stamp must lie between the two clock readings. Their seconds are cut to 32 bits first
  // because the datagram has room for no more.
  EXPECT_GE(ns(r.sec, r.nsec), ns(static_cast<std::uint32_t>(before.tv_sec), before.tv_nsec));
  EXPECT_LE(ns(r.sec, r.nsec), ns(static_cast<std::uint32_t>(after.tv_sec), after.tv_nsec));
  EXPECT_EQ(r.pid, getpid());
}

TEST_F(AndroidLogTest, LoggerWithTimestampStampsTheGivenTime) {
  logd::Receiver logd;
  // The seconds need more than 32 bits on purpose: of 0x1122334455 the datagram keeps 0x22334455.
  // The priority 0x105 below is cut in the same way, to the single byte 5.
  const timespec when{0x1122334455LL, 987654321};
  const __android_log_message record{sizeof record, LOG_ID_SYSTEM, 0x105, "t", nullptr, 0, "m"};
  __android_log_logd_logger_with_timestamp(&record, &when);
  const logd::Record r = Next(logd);
  ASSERT_GT(r.raw.size(), 11u);
  EXPECT_EQ(r.buffer_id, LOG_ID_SYSTEM);
  EXPECT_EQ(Bytes(r.raw.begin() + 3, r.raw.begin() + 11), Cat({LE32(0x22334455), LE32(987654321)}));
  EXPECT_EQ(Payload(r), Cat({{5}, B(std::string("t\0m\0", 4))}));  // low byte of the priority
}

struct BufferCase {
  int id;
  std::optional<std::uint8_t> sentAs;  // nullopt: nothing is sent
};

// The result of a write tells only that the priority passed: it is 1 even for the event, kernel
// and unknown buffers, where nothing is sent. That is why the socket has to be looked at as well.
// LOG_ID_DEFAULT is accepted and arrives as buffer 0, the main one.
TEST_F(AndroidLogTest, TextBuffersAreAcceptedOthersSendNothing) {
  const BufferCase cases[] = {{LOG_ID_MAIN, 0},
                              {LOG_ID_RADIO, 1},
                              {LOG_ID_SYSTEM, 3},
                              {LOG_ID_CRASH, 4},
                              {LOG_ID_DEFAULT, 0},
                              {LOG_ID_EVENTS, {}},
                              {LOG_ID_STATS, {}},
                              {LOG_ID_SECURITY, {}},
                              {LOG_ID_KERNEL, {}},
                              {8, {}},
                              {-1, {}}};
  logd::Receiver logd;
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(__android_log_buf_write(c.id, ANDROID_LOG_WARN, "tag", "write"), 1);
    EXPECT_EQ(__android_log_buf_print(c.id, ANDROID_LOG_WARN, "tag", "print %d", c.id), 1);
    __android_log_message record{sizeof record, c.id, ANDROID_LOG_WARN, "tag", nullptr, 0, "message"};
    __android_log_write_log_message(&record);
    for (const std::string& text :
         {std::string("write"), "print " + std::to_string(c.id), std::string("message")}) {
      std::optional<logd::Record> r = logd.Receive(c_noWait);
      ASSERT_EQ(r.has_value(), c.sentAs.has_value());
      // The three calls were made before the first receive, so one empty receive proves that none
      // of them sent anything.
      if (!r) break;
      EXPECT_EQ(r->buffer_id, *c.sentAs);
      EXPECT_EQ(r->message, text);
    }
  }
}

// The logger is called directly here, not through a write call, so the drop that is seen is the
// logger's own.
TEST_F(AndroidLogTest, LogdLoggerDropsKernelRecords) {
  logd::Receiver logd;
  const __android_log_message record{sizeof record, LOG_ID_KERNEL, ANDROID_LOG_INFO, "t", nullptr, 0, "m"};
  __android_log_logd_logger(&record);
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
}

TEST_F(AndroidLogTest, PrintFormatsIntoTheThousandByteBuffer) {
  logd::Receiver logd;
  EXPECT_EQ(__android_log_print(ANDROID_LOG_DEBUG, "tag", "%s=%d", "x", 42), 1);
  EXPECT_EQ(Next(logd).message, "x=42");
  // Formatting keeps 1023 of the 2000 characters and a NUL, 1024 bytes together. The text is
  // shortened before the datagram is built and stays far below the payload limit, so the record
  // does not count as cut.
  EXPECT_EQ(__android_log_print(ANDROID_LOG_DEBUG, "tag", "%s", std::string(2000, 'y').c_str()), 1);
  const logd::Record cut = Next(logd);
  EXPECT_EQ(cut.message, std::string(1023, 'y'));
  EXPECT_FALSE(cut.cut);
  EXPECT_EQ(__android_log_buf_print(LOG_ID_RADIO, ANDROID_LOG_DEBUG, nullptr, "%05d", 7), 1);
  const logd::Record radio = Next(logd);
  EXPECT_EQ(radio.buffer_id, LOG_ID_RADIO);
  EXPECT_EQ(radio.tag, program_invocation_short_name);
  EXPECT_EQ(radio.message, "00007");

  // Called through a plain pointer: the compilers refuse a null format given directly.
  int (*print)(int, const char*, const char*, ...) = __android_log_print;
  EXPECT_EQ(print(ANDROID_LOG_DEBUG, "tag", nullptr), 1);
  EXPECT_EQ(Next(logd).message, "");
  EXPECT_EQ(__android_log_write(ANDROID_LOG_DEBUG, "tag", nullptr), 1);
  // A null message is sent as an empty one: the priority, "tag" with its NUL, and one more NUL for
  // the empty text.
  EXPECT_EQ(Payload(Next(logd)), Cat({{3}, B(std::string("tag\0\0", 5))}));
}

TEST_F(AndroidLogTest, PayloadIsCutAtTheLimit) {
  logd::Receiver logd;
  const std::string message(5000, 'm');
  __android_log_write(ANDROID_LOG_INFO, "ninechars", message.c_str());
  const logd::Record r = Next(logd);
  ASSERT_EQ(r.raw.size(), 11u + 4068);
  // The priority takes 1 byte and the tag with its NUL 10, which leaves 4068 - 11 = 4057 bytes for
  // the message. They are filled with text, so this datagram has no final NUL.
  EXPECT_EQ(Payload(r), Cat({{4}, B(std::string("ninechars\0", 10)), B(std::string(4068 - 11, 'm'))}));

  // A message that exactly fills the payload keeps its NUL; one byte more loses it.
  const std::string fits(4068 - 1 - 10 - 1, 'f');
  __android_log_write(ANDROID_LOG_INFO, "ninechars", fits.c_str());
  EXPECT_EQ(Next(logd).raw.back(), 0);
  __android_log_write(ANDROID_LOG_INFO, "ninechars", (fits + "g").c_str());
  const logd::Record over = Next(logd);
  // The size is the same for both messages: 1 + 10 + 4056 + 1 for the one that fits, 1 + 10 + 4057
  // for this one. Only the last byte tells them apart, as 'g' stands where the NUL was.
  EXPECT_EQ(over.raw.size(), 11u + 4068);
  EXPECT_EQ(over.raw.back(), 'g');

  // The result counts payload bytes, the four of the event tag included: 5000 bytes of data are
  // cut to 4064, and 4 + 4064 = 4068.
  EXPECT_EQ(__android_log_bwrite(1, std::string(5000, 'e').data(), 5000), 4068);
  EXPECT_EQ(Payload(Next(logd)), Cat({LE32(1), B(std::string(4064, 'e'))}));
}

// The lengths of the pieces handed in, the room for all of them together, and the lengths that
// must remain.
struct LimitCase {
  const char* name;
  std::vector<std::size_t> lengths;
  std::size_t limit;
  std::vector<std::size_t> kept;
};

// With pieces of 1, 4 and 6 bytes and a limit of 3, the first leaves room for 2, the second is cut
// to 2 and the third is dropped, so the count is 2. With a limit of 5 the third would be cut to
// nothing and is dropped too. A piece that the caller made empty stays as long as there is room.
TEST(LimitPayload, CutsTheCrossingPieceAndDropsTheRest) {
  const LimitCase cases[] = {
      {"all fit", {1, 4, 6}, 20, {1, 4, 6}},
      {"exact fit", {1, 4, 6}, 11, {1, 4, 6}},
      {"last piece cut", {1, 4, 6}, 8, {1, 4, 3}},
      {"middle piece cut, last dropped", {1, 4, 6}, 3, {1, 2}},
      {"piece left empty is dropped", {1, 4, 6}, 5, {1, 4}},
      {"empty caller piece kept when room", {4, 0}, 10, {4, 0}},
      {"no room", {1}, 0, {}},
  };
  char bytes[32] = {};
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<iovec> pieces;
    for (std::size_t length : c.lengths) pieces.push_back({bytes, length});
    // The lengths are changed in place and the result says how many entries still count, so the
    // loop below must not read past it. The pieces can share the same bytes because only lengths
    // are compared.
    const std::size_t count = kestrymgr::LimitPayload(pieces.data(), pieces.size(), c.limit);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < count; ++i) kept.push_back(pieces[i].iov_len);
    EXPECT_EQ(kept, c.kept);
  }
}

// The writer is a plain function pointer, so the lambdas in the table cannot capture anything. The
// payload includes the four bytes of the event tag, which makes its size the expected result of
// the call as well.
struct EventCase {
  const char* name;
  int (*write)();
  std::uint8_t buffer;
  Bytes payload;
};

// A string event is the tag, the type byte 2, a four-byte length and the text without a NUL: "abc"
// takes 4 + 1 + 4 + 3 = 12 bytes. With btwrite the caller gives the type byte, here 3, and no
// length is added. A negative tag keeps its bits, so -2 is sent as 0xFFFFFFFE.
const EventCase c_events[] = {
    {"bwrite", [] { return __android_log_bwrite(0x01020304, "\x01\x02", 2); }, 2,
     Cat({LE32(0x01020304), {1, 2}})},
    {"bwrite empty", [] { return __android_log_bwrite(-2, nullptr, 0); }, 2, LE32(0xFFFFFFFE)},
    {"stats", [] { return __android_log_stats_bwrite(9, "xyz", 3); }, 5, Cat({LE32(9), B("xyz")})},
    {"security", [] { return __android_log_security_bwrite(9, "s", 1); }, 6, Cat({LE32(9), B("s")})},
    {"typed", [] { return __android_log_btwrite(7, 3, "\x05\x06", 2); }, 2, Cat({LE32(7), {3, 5, 6}})},
    {"string", [] { return __android_log_bswrite(5, "abc"); }, 2, Cat({LE32(5), {2}, LE32(3), B("abc")})},
    {"empty string", [] { return __android_log_bswrite(5, ""); }, 2, Cat({LE32(5), {2}, LE32(0)})},
    {"security string", [] { return __android_log_security_bswrite(6, "de"); }, 6,
     Cat({LE32(6), {2}, LE32(2), B("de")})},
};

TEST_F(AndroidLogTest, EventDatagramsAreByteExact) {
  logd::Receiver logd;
  for (const EventCase& c : c_events) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), static_cast<int>(c.payload.size()));
    const logd::Record r = Next(logd);
    EXPECT_EQ(r.buffer_id, c.buffer);
    EXPECT_EQ(r.tid, static_cast<std::uint16_t>(gettid()));
    EXPECT_EQ(Payload(r), c.payload);
  }
  EXPECT_EQ(__android_log_bswrite(1, nullptr), -EINVAL);
  // A null payload is refused when its length is 3, while the table's "bwrite empty" case shows
  // that null with length 0 is a valid record of four bytes.
  EXPECT_EQ(__android_log_bwrite(1, nullptr, 3), -EINVAL);
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
}

// --- Default tag, loggers, aborter --------------------------------------------------------------

TEST_F(AndroidLogTest, DefaultTagIsTheProgramNameUntilSet) {
  logd::Receiver logd;
  __android_log_write(ANDROID_LOG_INFO, nullptr, "a");
  EXPECT_EQ(Next(logd).tag, program_invocation_short_name);
  __android_log_set_default_tag("mine");
  __android_log_write(ANDROID_LOG_INFO, nullptr, "b");
  EXPECT_EQ(Next(logd).tag, "mine");
  __android_log_set_default_tag(nullptr);  // keeps the tag
  __android_log_message record{sizeof record, LOG_ID_MAIN, ANDROID_LOG_INFO, nullptr, nullptr, 0, "c"};
  __android_log_write_log_message(&record);
  EXPECT_EQ(Next(logd).tag, "mine");

  // At most 4067 characters are kept; with the priority byte the tag then fills the payload.
  __android_log_set_default_tag(std::string(5000, 't').c_str());
  __android_log_write(ANDROID_LOG_INFO, nullptr, "d");
  const logd::Record longTag = Next(logd);
  EXPECT_EQ(longTag.tag, std::string(4067, 't'));
  // No byte is left for the tag's NUL or for the message "d": 1 + 4067 already makes 4068.
  EXPECT_EQ(longTag.raw.size(), 11u + 4068);
}

// Here the setter is the first call to touch the tag. The first record normally fills in the
// program name, and that must not replace a tag set earlier.
TEST_F(AndroidLogTest, SettingTheTagFirstStillFillsItOnceOnly) {
  logd::Receiver logd;
  __android_log_set_default_tag("early");
  __android_log_write(ANDROID_LOG_INFO, nullptr, "x");
  EXPECT_EQ(Next(logd).tag, "early");
}

// Global because the logger is set as a plain function pointer, so the lambda that serves as one
// cannot capture a local vector.
std::vector<std::string> g_logged;  // written by the recording logger, main thread only

TEST_F(AndroidLogTest, LoggerReceivesAcceptedRecordsOnly) {
  logd::Receiver logd;
  __android_log_set_logger([](const __android_log_message* m) {
    g_logged.push_back(std::to_string(m->buffer_id) + " " + std::to_string(m->priority) + " " + m->tag + " " +
                       m->message + " " + std::to_string(m->struct_size));
  });
  __android_log_set_logger(nullptr);  // refused: the recording logger stays
  __android_log_write(ANDROID_LOG_ERROR, "t", "one");
  __android_log_write(ANDROID_LOG_DEFAULT, "t", "refused");
  __android_log_buf_write(LOG_ID_DEFAULT, ANDROID_LOG_INFO, "t", "two");
  __android_log_buf_write(LOG_ID_EVENTS, ANDROID_LOG_INFO, "t", "not text");
  const std::string size = std::to_string(sizeof(__android_log_message));
  // Two of the four records are missing: one fails the priority filter, the other names a buffer
  // that takes no text. LOG_ID_DEFAULT reaches the logger as given, so it is turned into buffer 0
  // only later, on the way to the socket.
  EXPECT_EQ(g_logged, (std::vector<std::string>{"0 6 t one " + size,
                                                std::to_string(LOG_ID_DEFAULT) + " 4 t two " + size}));

  __android_log_set_logger(__android_log_stderr_logger);
  EXPECT_EQ(__android_log_write(ANDROID_LOG_ERROR, "t", "nowhere"), 1);
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
}

// Returns instead of ending the process, so the SIGABRT expected below shows that the assertion
// aborts by itself once the aborter has come back. Standard error is unbuffered, so the line is
// not lost in the abort.
void RecordingAborter(const char* message) { std::fprintf(stderr, "aborter called with <%s>\n", message); }

struct AssertCase {
  const char* name;
  void (*call)();
  const char* text;
};

const AssertCase c_asserts[] = {
    {"no condition, no format", [] { __android_log_assert(nullptr, "atag", nullptr); },
     "Unspecified assertion failed"},
    {"condition", [] { __android_log_assert("x > 0", "atag", nullptr); }, "Assertion failed: x > 0"},
    {"format wins", [] { __android_log_assert("x > 0", "atag", "bad %d", 3); }, "bad 3"},
};

TEST_F(AndroidLogTest, AssertWritesStderrLogsFatalCallsAborterAndAborts) {
  // The fast style forks at the death test, so the child logs to the receiver bound below and the
  // parent can take the record afterwards. The threadsafe style would start the binary again and
  // run the case from its beginning.
  GTEST_FLAG_SET(death_test_style, "fast");
  logd::Receiver logd;
  for (const AssertCase& c : c_asserts) {
    SCOPED_TRACE(c.name);
    // The pattern also fixes the order: the text must reach standard error before the aborter is
    // called with it.
    EXPECT_EXIT(
        {
          __android_log_set_aborter(RecordingAborter);
          c.call();
        },
        ::testing::KilledBySignal(SIGABRT),
        std::string("^") + c.text + "\naborter called with <" + c.text + ">\n");
    const logd::Record r = Next(logd);
    EXPECT_EQ(r.buffer_id, LOG_ID_MAIN);
    EXPECT_EQ(r.priority, ANDROID_LOG_FATAL);
    EXPECT_EQ(r.tag, "atag");
    EXPECT_EQ(r.message, c.text);
  }
}

TEST_F(AndroidLogTest, DefaultAborterAborts) {
  // No aborter has been set in this process, so the built-in one must end it. The empty pattern
  // accepts whatever is written to standard error.
  EXPECT_EXIT(__android_log_call_aborter("bye"), ::testing::KilledBySignal(SIGABRT), "");
}

// --- Sockets and faults -------------------------------------------------------------------------

struct LogdSocketInfo {
  bool nonBlocking, closeOnExec;
};

// The process's sockets whose peer is the daemon's path.
std::vector<LogdSocketInfo> SocketsToLogd() {
  std::vector<LogdSocketInfo> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    // Files and unconnected sockets, such as the receiver's own, fail getpeername and are skipped.
    // The address starts zeroed, so the path read from it is terminated.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        std::string(peer.sun_path) == "/dev/socket/logdw") {
      found.push_back({(fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
    }
  }
  return found;
}

TEST_F(AndroidLogTest, SecurityUsesTheOnlyBlockingSocketAndCloseReopens) {
  logd::Receiver logd;
  __android_log_write(ANDROID_LOG_INFO, "t", "m");
  auto sockets = SocketsToLogd();
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_TRUE(sockets[0].nonBlocking);
  EXPECT_TRUE(sockets[0].closeOnExec);

  __android_log_security_bwrite(1, "s", 1);
  sockets = SocketsToLogd();
  ASSERT_EQ(sockets.size(), 2u);
  // The directory lists descriptors in no promised order, so the check is that the two differ: one
  // blocks and the other does not.
  EXPECT_NE(sockets[0].nonBlocking, sockets[1].nonBlocking);
  EXPECT_TRUE(sockets[0].closeOnExec && sockets[1].closeOnExec);

  __android_log_close();
  EXPECT_TRUE(SocketsToLogd().empty());
  // Closing is not final: the next write opens its socket again, and only the one it needs. The
  // result is 4 bytes of tag and 1 of data.
  EXPECT_EQ(__android_log_bwrite(2, "x", 1), 5);
  EXPECT_EQ(SocketsToLogd().size(), 1u);
  EXPECT_EQ(logd.Drain(), 3u);
}

TEST_F(AndroidLogTest, AbsentDaemonDropsAndCountsThenReportsAfterItAppears) {
  for (int i = 0; i < 3; ++i) {
    const int result = __android_log_bwrite(100 + i, nullptr, 0);
    EXPECT_LT(result, 0);
    EXPECT_NE(result, -EBADF);  // a socket exists; only the daemon is missing
    // A text call returns 1 even when its record is lost; the event call above is the one that
    // shows the error.
    EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "t", "lost too"), 1);
  }
  logd::Receiver logd;
  // This record's send reconnects the socket; the report waits for the next record.
  EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "t", "first"), 1);
  EXPECT_EQ(Next(logd).message, "first");
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
  EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, "t", "second"), 1);
  const logd::Record report = Next(logd);
  EXPECT_EQ(report.kind, logd::RecordKind::LostReport);
  EXPECT_EQ(report.raw.size(), 20u);
  // Nine payload bytes after the 11 of the header: the event tag 1006, the type byte 0, and the
  // count. Three rounds lost an event and a text record each, which makes 6.
  EXPECT_EQ(Payload(report), Cat({LE32(1006), {0}, LE32(6)}));
  EXPECT_EQ(Next(logd).message, "second");
  __android_log_write(ANDROID_LOG_INFO, "t", "third");
  EXPECT_EQ(Next(logd).message, "third");  // the count went out once
}

TEST_F(AndroidLogTest, RestartedDaemonIsReconnected) {
  auto logd = std::make_unique<logd::Receiver>();
  __android_log_write(ANDROID_LOG_INFO, "t", "before");
  EXPECT_EQ(Next(*logd).message, "before");
  logd.reset();
  EXPECT_LT(__android_log_bwrite(1, nullptr, 0), 0);
  logd = std::make_unique<logd::Receiver>();
  EXPECT_EQ(__android_log_bwrite(2, nullptr, 0), 4);  // connected again on the failed send
  EXPECT_EQ(Next(*logd).event_tag, 2u);
  EXPECT_EQ(__android_log_bwrite(3, nullptr, 0), 4);
  // Record 1 is the only loss. Record 2 failed on its first send but went out after the reconnect,
  // so it must not be counted; the report then travels ahead of record 3.
  EXPECT_EQ(Next(*logd).lost_count, 1u);
  EXPECT_EQ(Next(*logd).event_tag, 3u);
}

// Fills the daemon's queue with event records; returns how many went in.
int FillQueue() {
  int sent = 0;
  // The write that gets -EAGAIN ends the loop before the counter moves, so the result covers
  // queued records only. That refused write is itself a lost record, which callers must include
  // when they check the count.
  for (int result; (result = __android_log_bwrite(sent, nullptr, 0)) != -EAGAIN; ++sent) {
    EXPECT_EQ(result, 4);
  }
  return sent;
}

// The minimum priority in force, and whether the report of lost records is then sent.
struct FullCase {
  int minimumPriority;
  bool reported;
};

// The report is filtered like a record of info priority: it goes out with a minimum of default or
// info and is held back at warn. The event records themselves pass at all three settings.
TEST_F(AndroidLogTest, FullSocketDropsCountsAndReportsByMinimumPriority) {
  for (const FullCase c : {FullCase{ANDROID_LOG_DEFAULT, true}, FullCase{ANDROID_LOG_INFO, true},
                           FullCase{ANDROID_LOG_WARN, false}}) {
    SCOPED_TRACE(c.minimumPriority);
    logd::Receiver logd;
    __android_log_set_minimum_priority(c.minimumPriority);
    const int queued = FillQueue();  // never waits: the socket is non-blocking
    EXPECT_GT(queued, 0);
    EXPECT_EQ(__android_log_bwrite(0, nullptr, 0), -EAGAIN);
    EXPECT_EQ(__android_log_write(ANDROID_LOG_FATAL, "t", "full"), 1);  // lost as well
    EXPECT_EQ(logd.Drain(), static_cast<std::size_t>(queued));
    EXPECT_EQ(__android_log_bwrite(77, nullptr, 0), 4);
    if (c.reported) {
      const logd::Record report = Next(logd);
      EXPECT_EQ(report.kind, logd::RecordKind::LostReport);
      // The three are the write that ended FillQueue, the event refused after it, and the text
      // record "full".
      EXPECT_EQ(report.lost_count, 3u);
    }
    EXPECT_EQ(Next(logd).event_tag, 77u);
    EXPECT_FALSE(logd.Receive(c_noWait).has_value());
    // The receiver ends with this pass. Closing here lets the next pass open a fresh socket
    // instead of starting on one whose peer is gone.
    __android_log_close();
  }
}

char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread's name stands in parentheses and may itself contain spaces or a ')', so the last
  // one is searched for: in "12 (a) b) S 1" the state is two characters after it. A thread that
  // has gone, or a short line, gives '?'.
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

TEST_F(AndroidLogTest, SecurityRecordWaitsForRoomInsteadOfBeingLost) {
  logd::Receiver logd;
  FillQueue();  // also counts one lost record
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> returned{false};
  int result = 0;
  std::thread writer([&] {
    writerTid = gettid();
    result = __android_log_security_bwrite(66, "sec", 3);
    returned = true;
  });
  // The writer has to end up asleep in the send: a full queue leaves it nothing else to do.
  while (!returned && (writerTid == 0 || ThreadState(writerTid) != 'S')) std::this_thread::yield();
  // Not an ASSERT: leaving the function before the join would destroy a running std::thread, which
  // ends the process.
  EXPECT_FALSE(returned);
  std::optional<logd::Record> r;
  // Each receive makes room in the queue, which lets the sleeping writer finish. The older event
  // records come out first and are skipped; a receive that brings nothing also ends the loop.
  while ((r = logd.Receive()) && r->buffer_id != LOG_ID_SECURITY) {
  }
  writer.join();
  // Read without a lock because the join comes first. The 7 bytes are 4 of tag and 3 of "sec".
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Payload(*r), Cat({LE32(66), B("sec")}));
}

TEST_F(AndroidLogTest, NoSocketMeansEbadfAndNothingCounted) {
  logd::Receiver logd;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // A soft limit of 0 makes the creation of any new descriptor fail, while open ones, the
  // receiver's among them, keep working. The hard limit is left alone so that the soft one can be
  // raised again.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const int result = __android_log_bwrite(1, nullptr, 0);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Checked only after the limit is restored, so that the checks and their reports have
  // descriptors available again.
  EXPECT_EQ(result, -EBADF);
  EXPECT_EQ(__android_log_bwrite(2, nullptr, 0), 4);
  EXPECT_EQ(Next(logd).event_tag, 2u);  // no report: the lost record was not counted
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
}

TEST_F(AndroidLogTest, LogDaemonsOwnUserSendsNothing) {
  logd::Receiver logd;
  __android_log_write(ANDROID_LOG_INFO, "t", "parent, as root");  // the parent's user is known now
  EXPECT_EQ(Next(logd).message, "parent, as root");
  // The parent has already logged as root, so a user id remembered from before the fork would let
  // the child's records through.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // For this user the text call still returns 1, while the event calls return 0, which is
    // neither a length nor an error.
    const bool ok = setuid(kestrymgr::c_logdUid) == 0 &&
                    __android_log_write(ANDROID_LOG_INFO, "t", "m") == 1 &&
                    __android_log_bwrite(1, "x", 1) == 0 && __android_log_bswrite(1, "x") == 0 &&
                    __android_log_security_bwrite(1, "x", 1) == 0;
    // The child reports through its exit status, since a failed expectation in it would not reach
    // the parent. _exit also keeps it from running the parent's exit handlers or flushing its
    // copied buffers.
    _exit(ok ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(logd.Receive(c_noWait).has_value());
}

TEST_F(AndroidLogTest, ForkedChildStampsItsOwnThreadId) {
  logd::Receiver logd;
  __android_log_write(ANDROID_LOG_INFO, "t", "parent");
  EXPECT_EQ(Next(logd).tid, static_cast<std::uint16_t>(gettid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(__android_log_write(ANDROID_LOG_INFO, "t", "child") == 1 ? 0 : 1);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  const logd::Record r = Next(logd);
  EXPECT_EQ(r.message, "child");
  // A forked child has a single thread, whose id equals its process id, so the value from fork is
  // what the record must carry. A thread id kept from the parent's first record would fail here.
  EXPECT_EQ(r.tid, static_cast<std::uint16_t>(child));
  EXPECT_EQ(r.pid, child);
}

TEST_F(AndroidLogTest, SocketNeverTakesAStandardDescriptor) {
  // Started with 0, 1 and 2 closed, a process that logs first and then opens its standard error
  // must get that file as descriptor 2, and its records must keep arriving.
  logd::Receiver logd;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    __android_log_write(ANDROID_LOG_INFO, "t", "before");
    bool free = true;
    // After the first record the three numbers must still be unused. The kernel gives out the
    // lowest free descriptor, so the opens below then return exactly 0, 1 and 2.
    for (int fd = 0; fd <= 2; ++fd) free = free && fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    const int null0 = open("/dev/null", O_RDWR), null1 = open("/dev/null", O_RDWR);
    const int err = open("/dev/null", O_RDWR);
    __android_log_write(ANDROID_LOG_INFO, "t", "after");
    _exit(free && null0 == 0 && null1 == 1 && err == 2 ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Next(logd).message, "before");
  EXPECT_EQ(Next(logd).message, "after");
}

// --- Threads ------------------------------------------------------------------------------------

TEST_F(AndroidLogTest, ConcurrentRecordsArriveWholeOrAreCounted) {
  constexpr int c_threads = 4;
  constexpr int c_perThread = 3000;
  logd::Receiver logd;
  std::atomic<bool> writing{true};
  std::vector<logd::Record> received;
  std::thread drainer([&] {
    while (writing) {
      // The timeout lets the loop notice that writing has ended. The vector needs no lock: this
      // thread alone fills it until the join, and the main thread takes over afterwards.
      if (auto r = logd.Receive(milliseconds(50))) received.push_back(std::move(*r));
    }
  });
  std::vector<std::thread> writers;
  std::atomic<pid_t> tids[c_threads];
  for (int t = 0; t < c_threads; ++t) {
    // The number is captured by value because the loop changes it while earlier writers are
    // already running.
    writers.emplace_back([t, &tids] {
      tids[t] = gettid();
      char message[64];
      for (int n = 0; n < c_perThread; ++n) {
        std::snprintf(message, sizeof message, "writer %d record %05d %s", t, n, "padding-padding-padding");
        EXPECT_EQ(__android_log_write(ANDROID_LOG_INFO, nullptr, message), 1);  // default tag, filled once
      }
    });
  }
  for (std::thread& w : writers) w.join();
  writing = false;
  drainer.join();
  while (auto r = logd.Receive(c_noWait)) received.push_back(std::move(*r));
  // The queue is empty now: a last record gets through, preceded by the report of every loss.
  ASSERT_EQ(__android_log_bwrite(999, nullptr, 0), 4);
  while (auto r = logd.Receive(c_noWait)) received.push_back(std::move(*r));

  std::set<std::pair<int, int>> seen;
  std::uint64_t lost = 0;
  for (const logd::Record& r : received) {
    if (r.kind == logd::RecordKind::LostReport) {
      lost += r.lost_count;
      continue;
    }
    if (r.kind == logd::RecordKind::Event) continue;  // the last record
    ASSERT_EQ(r.kind, logd::RecordKind::Text);
    int t, n;
    char padding[32];
    ASSERT_EQ(std::sscanf(r.message.c_str(), "writer %d record %05d %31s", &t, &n, padding), 3) << r.message;
    ASSERT_TRUE(t >= 0 && t < c_threads);
    // The text is rebuilt from the parsed numbers and compared whole, so a record mixed from two
    // writers would show. Record 42 has two digits and gets 5 - 2 = 3 zeros: "00042".
    EXPECT_EQ(r.message, "writer " + std::to_string(t) + " record " +
                             std::string(5 - std::to_string(n).size(), '0') + std::to_string(n) +
                             " padding-padding-padding");
    EXPECT_EQ(r.tag, program_invocation_short_name);
    EXPECT_EQ(r.tid, static_cast<std::uint16_t>(tids[t].load()));
    // Inserting the pair fails if it is already there, which catches a record delivered twice.
    EXPECT_TRUE(seen.insert({t, n}).second) << "twice: " << r.message;
  }
  EXPECT_EQ(received.back().event_tag, 999u);
  // Of the 4 * 3000 = 12000 records each must have arrived once or been counted as lost: if 11990
  // were seen, the reports must add up to 10. Several reports may have come in between, so their
  // counts are summed.
  EXPECT_EQ(seen.size() + lost, static_cast<std::uint64_t>(c_threads * c_perThread));
}

}  // namespace
