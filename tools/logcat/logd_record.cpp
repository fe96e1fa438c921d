/*
 * Decodes a datagram into a Record and renders a Record as text. DecodeDatagram copies the raw
 * bytes, reads the header, rejects bad sizes and buffers, then hands the record by value to
 * DecodeText or DecodeEvent according to the buffer id. Whichever step finds a problem ends in
 * Malformed, which keeps the fields read so far. FormatThreadtime later chooses the layout by the
 * kind set here, and Prefix looks at the size of raw to tell whether the header fields hold
 * anything.
 */
#include "logd_record.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace logd {
namespace {

// Little-endian reads by byte, so the decoding is the same on every host.
std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift; a plain byte would become a signed int, which a shift
  // by 24 can overflow. The caller must have checked that four bytes exist from `at`.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint64_t ReadU64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{ReadU32(b, at)} | std::uint64_t{ReadU32(b, at + 4)} << 32;
}

// Selects the payload layout: these three ids start with a 32-bit event tag, the other known ones
// with a priority byte.
bool IsBinaryBuffer(std::uint8_t id) {
  return id == static_cast<std::uint8_t>(BufferId::Events) ||
         id == static_cast<std::uint8_t>(BufferId::Stats) ||
         id == static_cast<std::uint8_t>(BufferId::Security);
}

// The table is indexed by buffer id, so its order must follow BufferId.
const char* BufferName(std::uint8_t id) {
  static constexpr const char* kNames[] = {"main",  "radio", "events",   "system",
                                           "crash", "stats", "security", "kernel"};
  return id < std::size(kNames) ? kNames[id] : "unknown";
}

// Only kind and problem change, so a header that was already decoded can still be printed.
Record Malformed(Record record, std::string problem) {
  record.kind = RecordKind::Malformed;
  record.problem = std::move(problem);
  return record;
}

// Takes text up to its NUL; returns false when the NUL is missing (the text then runs to the end).
bool TakeText(std::span<const std::uint8_t>& rest, std::string& out) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  const std::size_t n = nul ? static_cast<std::size_t>(nul - rest.data()) : rest.size();
  out.assign(reinterpret_cast<const char*>(rest.data()), n);
  // Steps over the NUL too, leaving `rest` at the start of the next field.
  rest = rest.subspan(nul ? n + 1 : n);
  return nul != nullptr;
}

Record DecodeText(Record record) {
  std::span<const std::uint8_t> rest = record.payload();
  if (rest.empty()) return Malformed(std::move(record), "truncated text record: no priority");
  record.kind = RecordKind::Text;
  record.priority = rest[0];
  rest = rest.subspan(1);
  const bool tag_whole = TakeText(rest, record.tag);
  // Without a NUL the tag has used up the payload, so the message is not read and stays empty. If
  // the tag is whole but nothing follows, TakeText finds no NUL and the record also counts as cut.
  record.cut = !tag_whole || !TakeText(rest, record.message);
  return record;
}

Record DecodeEvent(Record record) {
  const std::span<const std::uint8_t> payload = record.payload();
  if (payload.size() < 4) {
    return Malformed(std::move(record),
                     "truncated event record: " + std::to_string(payload.size()) + " payload bytes");
  }
  record.kind = RecordKind::Event;
  record.event_tag = ReadU32(payload, 0);
  const std::span<const std::uint8_t> bytes = payload.subspan(4);
  record.event_bytes.assign(bytes.begin(), bytes.end());
  // A string value has five bytes before its text: the type and a 32-bit length. An announced
  // length of 3 with 3 bytes present is whole; 9 with 3 present is cut. A length below what is
  // present means extra bytes follow, so event_string stays unset and the value is shown as bytes.
  if (bytes.size() >= 5 && bytes[0] == static_cast<std::uint8_t>(EventType::String)) {
    const std::uint32_t length = ReadU32(bytes, 1);
    const std::size_t present = bytes.size() - 5;
    if (length >= present) {
      record.event_string.emplace(reinterpret_cast<const char*>(bytes.data() + 5), present);
      record.cut = length > present;
    }
  }
  // Buffer, tag, size and type must all match. The same tag and value in the stats buffer remain
  // an ordinary event.
  if (record.buffer_id == static_cast<std::uint8_t>(BufferId::Events) &&
      record.event_tag == kLostRecordsEventTag && bytes.size() == 5 &&
      bytes[0] == static_cast<std::uint8_t>(EventType::Int)) {
    record.kind = RecordKind::LostReport;
    record.lost_count = ReadU32(bytes, 1);
  }
  return record;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  // Holds a space, two digits and the NUL.
  char two[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, i ? " %02x" : "%02x", bytes[i]);
    out += two;
  }
  return out + "]";
}

// The value of an event as logcat would show it: by its leading type byte when the bytes are
// exactly one value of that type, as bytes otherwise.
std::string EventValue(const Record& r) {
  // Strings come first because `cut` matters only to them. The numeric cases below demand the
  // exact size, 5 or 9 bytes with the type, so a value with bytes missing or left over falls
  // through to Hex.
  if (r.event_string) return *r.event_string + (r.cut ? " [cut]" : "");
  const std::span<const std::uint8_t> b = r.event_bytes;
  char text[64];
  if (b.size() == 5 && b[0] == static_cast<std::uint8_t>(EventType::Int)) {
    // The cast restores the sign: 0xFFFFFFFE prints as -2.
    std::snprintf(text, sizeof text, "%" PRId32, static_cast<std::int32_t>(ReadU32(b, 1)));
    return text;
  }
  if (b.size() == 9 && b[0] == static_cast<std::uint8_t>(EventType::Long)) {
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<std::int64_t>(ReadU64(b, 1)));
    return text;
  }
  if (b.size() == 5 && b[0] == static_cast<std::uint8_t>(EventType::Float)) {
    const std::uint32_t bits = ReadU32(b, 1);
    float value;
    // Copies the bit pattern instead of converting the number: 0x3FC00000 becomes 1.5.
    std::memcpy(&value, &bits, sizeof value);
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
  }
  return Hex(b);
}

std::string Prefix(const Record& r, TimeZone zone, char letter, const std::string& tag) {
  // As wide as a real time stamp (18 characters), so the columns stay aligned when there is no
  // header to read.
  char when[32] = "--/-- --:--:--.---";
  char tid[8] = "?";
  if (r.raw.size() >= kHeaderSize) {
    const time_t seconds = static_cast<time_t>(r.sec);
    struct tm parts {};
    if (zone == TimeZone::Utc ? gmtime_r(&seconds, &parts) : localtime_r(&seconds, &parts)) {
      const std::size_t n = strftime(when, sizeof when, "%m-%d %H:%M:%S", &parts);
      // 678890738 ns gives 678. The remainder keeps the field at three digits even when a datagram
      // carries a nanosecond count above one second.
      std::snprintf(when + n, sizeof when - n, ".%03u", static_cast<unsigned>(r.nsec / 1000000 % 1000));
    }
    std::snprintf(tid, sizeof tid, "%u", static_cast<unsigned>(r.tid));
  }
  const std::string pid = r.pid ? std::to_string(*r.pid) : "-";
  char head[96];
  std::snprintf(head, sizeof head, "%s %5s %5s %c ", when, pid.c_str(), tid, letter);
  char padded_tag[16];
  std::snprintf(padded_tag, sizeof padded_tag, "%-8s", tag.c_str());
  // Tags of eight or more characters bypass padded_tag, which has room for only 15.
  return std::string(head) + (tag.size() >= 8 ? tag : std::string(padded_tag)) + ": ";
}

// The message after its prefix, its further lines indented under the first, so that a multi-line
// record reads as one and the next record's prefix stands out. Newlines that end the message add
// no empty lines.
std::string Lines(const std::string& prefix, std::string_view message) {
  while (message.ends_with('\n')) message.remove_suffix(1);
  // The indent covers the whole prefix: 33 characters up to the tag, 8 for a short tag and 2 for
  // the colon and space make 43.
  const std::string indent(prefix.size(), ' ');
  std::string out = prefix;
  bool lineStart = false;
  for (const char c : message) {
    // Indenting waits for the first character of a line, which shows whether the line is empty.
    if (lineStart && c != '\n') out += indent;  // an empty line stays empty
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

}  // namespace

std::span<const std::uint8_t> Record::payload() const {
  if (raw.size() <= kHeaderSize) return {};
  return std::span<const std::uint8_t>(raw).subspan(kHeaderSize);
}

Record DecodeDatagram(std::span<const std::uint8_t> bytes) { return DecodeDatagram(bytes, bytes.size()); }

Record DecodeDatagram(std::span<const std::uint8_t> bytes, std::size_t length) {
  Record record;
  // Copied before any check, so malformed records keep their bytes too.
  record.raw.assign(bytes.begin(), bytes.end());
  if (bytes.size() < kHeaderSize) {
    return Malformed(std::move(record), "short datagram: " + std::to_string(bytes.size()) + " bytes");
  }
  record.buffer_id = bytes[0];
  record.tid = static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8);
  record.sec = ReadU32(bytes, 3);
  record.nsec = ReadU32(bytes, 7);
  // Tested after the header is read, so an oversized record still shows its time and thread. The
  // second condition catches a datagram the kernel cut, whatever its length.
  if (length > kMaxDatagram || length > bytes.size()) {
    return Malformed(std::move(record), "oversized datagram: " + std::to_string(length) + " bytes");
  }
  if (record.buffer_id > static_cast<std::uint8_t>(BufferId::Kernel)) {
    return Malformed(std::move(record), "unknown buffer " + std::to_string(record.buffer_id));
  }
  return IsBinaryBuffer(record.buffer_id) ? DecodeEvent(std::move(record)) : DecodeText(std::move(record));
}

char PriorityLetter(int priority) {
  static constexpr char kLetters[] = "??VDIWEFS";
  // Priorities 0 and 1 map to '?' inside the table; the bound of 9 keeps the closing NUL from
  // being returned.
  return priority >= 0 && priority < 9 ? kLetters[priority] : '?';
}

std::string FormatThreadtime(const Record& r, TimeZone zone) {
  switch (r.kind) {
    case RecordKind::Text:
      return Lines(Prefix(r, zone, PriorityLetter(r.priority), r.tag),
                   r.cut ? r.message + " [cut]" : r.message);
    case RecordKind::Event:
      return Prefix(r, zone, 'I', std::string(BufferName(r.buffer_id)) + ":" + std::to_string(r.event_tag)) +
             EventValue(r);
    case RecordKind::LostReport:
      return Prefix(r, zone, 'W', "logd") + std::to_string(r.lost_count) + " records lost";
    case RecordKind::Malformed:
      // Leaves the switch for the shared ending below, which adds the size and, if a header was
      // read, the buffer id.
      break;
  }
  std::string detail = " (" + std::to_string(r.raw.size()) + " bytes";
  if (r.raw.size() >= kHeaderSize) detail += ", buffer " + std::to_string(r.buffer_id);
  return Prefix(r, zone, '?', "<bad>") + "bad datagram: " + r.problem + detail + ")";
}

}  // namespace logd
