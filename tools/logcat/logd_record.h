#pragma once

// Decoding of the log daemon's write datagrams, for the log reader tool and for tests that read
// back what a program logged.
//
// One datagram is one record: an 11-byte header (buffer id: 1 byte; kernel thread id, low 16 bits:
// 2 bytes; wall-clock seconds: 4 bytes; nanoseconds: 4 bytes; all little-endian, no gaps), then
// the payload, at most 4068 bytes:
//   text buffers (0 main, 1 radio, 3 system, 4 crash, 7 kernel):
//       priority byte, tag and its NUL, message and its NUL (a record cut at the payload limit
//       may lack the message or the final NUL)
//   binary buffers (2 events, 5 stats, 6 security):
//       32-bit event tag, then the writer's bytes; by convention a type byte first
//       (0 int32, 1 int64, 2 string with a 32-bit length, 3 list, 4 float)
//   the report of lost records: buffer 2, event tag 1006, type 0, 32-bit count (20 bytes in all)
//
// Decoding never fails and never throws on bad input: a datagram that is short, cut inside a
// field it announces, or for an unknown buffer comes back as kind Malformed with a reason, and
// the reader goes on with the next one. Nothing here does I/O (see logd_receiver.h for that).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace logd {

inline constexpr std::size_t kHeaderSize = 11;
inline constexpr std::size_t kMaxPayload = 4068;
inline constexpr std::size_t kMaxDatagram = kHeaderSize + kMaxPayload;
inline constexpr std::uint32_t kLostRecordsEventTag = 1006;

enum class BufferId : std::uint8_t {
  Main = 0,
  Radio = 1,
  Events = 2,
  System = 3,
  Crash = 4,
  Stats = 5,
  Security = 6,
  Kernel = 7,
};

enum class RecordKind {
  Text,        // priority, tag, message
  Event,       // binary buffer: event tag and the writer's bytes (see event_type/event_string)
  LostReport,  // the writer's count of records it could not send
  Malformed,   // not a valid record; `problem` says why
};

// Type bytes that may lead the bytes of an event record.
enum class EventType : std::uint8_t { Int = 0, Long = 1, String = 2, List = 3, Float = 4 };

struct Record {
  RecordKind kind = RecordKind::Malformed;
  std::vector<std::uint8_t> raw;  // the datagram exactly as received

  // Header; valid unless the datagram is shorter than the header.
  std::uint8_t buffer_id = 0;
  std::uint16_t tid = 0;
  std::uint32_t sec = 0;
  std::uint32_t nsec = 0;

  // Sender's credentials, when the receiver got them from the kernel (not part of the datagram).
  std::optional<pid_t> pid;
  std::optional<uid_t> uid;

  // Text records.
  int priority = 0;  // the priority byte
  std::string tag;
  std::string message;
  bool cut = false;  // the record lacks its message or its final NUL (payload limit)

  // Event records (kinds Event and LostReport).
  std::uint32_t event_tag = 0;
  std::vector<std::uint8_t> event_bytes;    // everything after the event tag
  std::optional<std::string> event_string;  // set when event_bytes is exactly a string event

  // LostReport: the number of records lost.
  std::uint32_t lost_count = 0;

  // Malformed: the reason, e.g. "short datagram: 5 bytes".
  std::string problem;

  std::span<const std::uint8_t> payload() const;  // raw minus the header (empty if short)
};

// Decodes one whole datagram. `length` may exceed bytes.size() when the receiver learnt that the
// kernel cut the datagram (MSG_TRUNC); such a datagram is Malformed ("oversized").
Record DecodeDatagram(std::span<const std::uint8_t> bytes);
Record DecodeDatagram(std::span<const std::uint8_t> bytes, std::size_t length);

// The letter logcat shows for a priority: V D I W E F S, '?' for anything else.
char PriorityLetter(int priority);

enum class TimeZone { Local, Utc };

// One line in logcat's "threadtime" layout, without a newline:
//   "MM-DD HH:MM:SS.mmm  PID   TID P TAG     : message"
// PID is "-" when unknown. Events show as tag "event:<n>" at priority I with their value
// decoded by type; lost-record reports as "lost <n> records"; malformed datagrams as
// "bad datagram: <problem>" with what header was readable. A message holding newlines gives one
// line per message line, joined by '\n', each with the full prefix.
std::string FormatThreadtime(const Record& record, TimeZone zone = TimeZone::Local);

}  // namespace logd
