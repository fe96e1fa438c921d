/*
 * Turns C logging calls into lists of byte pieces that LogdWrite sends as one datagram each. The
 * write and print calls check the minimum priority, build a record on their stack and pass it to
 * the installed logger; the default one splits it into priority, tag and text. Event calls skip
 * both filter and logger and return LogdWrite's result, whereas a text caller is not told when a
 * send fails. The minimum priority is shared through an atomic, and the default tag is set up on
 * first need.
 */
#include "android_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "android_log_logd.h"

// Text records pass a priority filter and go to the current logger (by default the logd logger);
// event records go to the daemon directly. Every text call leaves errno as the caller had it, so
// that logging from an error path cannot change the error being reported.
//
// The logger and aborter are plain variables: the process sets them before other threads log.
// Nothing allocates: records and format buffers live on the caller's stack, the default tag in
// a static buffer.

namespace {

using kestrymgr::LogdWrite;
using kestrymgr::PutLE32;

constexpr std::size_t c_formatBufferSize = 1024;
constexpr std::size_t c_defaultTagSize = kestrymgr::c_logdMaxPayload;
constexpr std::int32_t c_bufferIdDefault = LOG_ID_DEFAULT;

std::atomic<std::int32_t> minimum_log_priority{ANDROID_LOG_DEFAULT};
__android_logger_function logger_function = __android_log_logd_logger;
__android_aborter_function aborter_function = __android_log_default_aborter;
char default_tag[c_defaultTagSize];
std::once_flag initialized;

// Restores on each early return too. A copy would restore errno a second time, so copying is
// deleted.
class ErrnoRestorer {
 public:
  ErrnoRestorer() : m_saved(errno) {}
  ~ErrnoRestorer() { errno = m_saved; }
  ErrnoRestorer(const ErrnoRestorer&) = delete;
  ErrnoRestorer& operator=(const ErrnoRestorer&) = delete;

 private:
  int m_saved;
};

void CopyTag(const char* tag) {
  std::strncpy(default_tag, tag, c_defaultTagSize - 1);
  default_tag[c_defaultTagSize - 1] = '\0';
}

// Fills the default tag from the program's name exactly once, however many threads ask at once.
void InitDefaultTag() {
  std::call_once(initialized, [] {
    if (program_invocation_short_name != nullptr) CopyTag(program_invocation_short_name);
  });
}

const char* TagOrDefault(const char* tag) {
  if (tag != nullptr) return tag;
  InitDefaultTag();
  return default_tag;
}

// With no minimum set, everything from verbose up passes. With the minimum at info (4), debug (3)
// is refused and warning (5) passes.
bool PassesFilter(int priority) {
  const std::int32_t minimum = minimum_log_priority.load();
  return priority >= (minimum == ANDROID_LOG_DEFAULT ? ANDROID_LOG_VERBOSE : minimum);
}

// The events, stats and security buffers hold binary records, so the callers drop a text record
// aimed at them.
bool IsTextBuffer(std::int32_t id) {
  return id == c_bufferIdDefault || id == LOG_ID_MAIN || id == LOG_ID_RADIO || id == LOG_ID_SYSTEM ||
         id == LOG_ID_CRASH;
}

// Keeps the pointers without copying, so tag and text must outlive the logger call.
__android_log_message TextRecord(int bufferId, int priority, const char* tag, const char* text) {
  return {sizeof(__android_log_message), bufferId, priority, tag, nullptr, 0, text};
}

// Formats into the caller's 1024-byte buffer; longer text is cut. A null format gives empty text
// rather than a crash.
void FormatText(char (&text)[c_formatBufferSize], const char* fmt, va_list ap) {
  text[0] = '\0';
  if (fmt != nullptr) std::vsnprintf(text, sizeof text, fmt, ap);
}

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Event tag, then the type byte when there is one, then the caller's bytes.
int WriteEvent(int bufferId, std::int32_t tag, const char* type, const void* payload, std::size_t length) {
  // A null payload is accepted with length 0: it becomes an empty last piece, and the record is
  // the tag alone or the tag and type.
  if (payload == nullptr && length != 0) return -EINVAL;
  std::uint8_t tagBytes[4];
  PutLE32(tagBytes, static_cast<std::uint32_t>(tag));
  iovec pieces[3];
  std::size_t count = 0;
  pieces[count++] = {tagBytes, sizeof tagBytes};
  if (type != nullptr) pieces[count++] = {const_cast<char*>(type), 1};
  pieces[count++] = {const_cast<void*>(payload), length};
  return LogdWrite(bufferId, Now(), pieces, count);
}

// For "abc" the record is 4 tag bytes, type 2, the length as 03 00 00 00, then the 3 letters
// without a terminator: 12 bytes in all.
int WriteStringEvent(int bufferId, std::int32_t tag, const char* text) {
  if (text == nullptr) return -EINVAL;
  std::uint8_t tagBytes[4];
  std::uint8_t type = 2;  // string
  std::uint8_t lengthBytes[4];
  const std::size_t length = std::strlen(text);
  PutLE32(tagBytes, static_cast<std::uint32_t>(tag));
  PutLE32(lengthBytes, static_cast<std::uint32_t>(length));
  const iovec pieces[] = {{tagBytes, sizeof tagBytes},
                          {&type, 1},
                          {lengthBytes, sizeof lengthBytes},
                          {const_cast<char*>(text), length}};
  return LogdWrite(bufferId, Now(), pieces, 4);
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char* tag, const char* text) {
  return __android_log_buf_write(LOG_ID_MAIN, prio, tag, text);
}

// A return of 1 means that the priority passed, not that the record was sent: a non-text buffer
// also gives 1, and the logger returns nothing.
int __android_log_buf_write(int bufID, int prio, const char* tag, const char* text) {
  ErrnoRestorer keep;
  if (!PassesFilter(prio)) return -1;
  if (IsTextBuffer(bufID)) {
    const __android_log_message record = TextRecord(bufID, prio, TagOrDefault(tag), text);
    logger_function(&record);
  }
  return 1;
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int result = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return result;
}

int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  ErrnoRestorer keep;
  // Checked before formatting, so that a refused record costs no vsnprintf; __android_log_write
  // checks again on its way.
  if (!PassesFilter(prio)) return -1;
  char text[c_formatBufferSize];
  FormatText(text, fmt, ap);
  return __android_log_write(prio, tag, text);
}

int __android_log_buf_print(int bufID, int prio, const char* tag, const char* fmt, ...) {
  ErrnoRestorer keep;
  if (!PassesFilter(prio)) return -1;
  char text[c_formatBufferSize];
  va_list ap;
  va_start(ap, fmt);
  FormatText(text, fmt, ap);
  va_end(ap);
  __android_log_message record = TextRecord(bufID, prio, tag, text);
  __android_log_write_log_message(&record);
  return 1;
}

// Applies no priority filter, so __android_log_buf_print checks before it calls. A null tag is
// replaced in the caller's own record, hence the non-const parameter.
void __android_log_write_log_message(__android_log_message* log_message) {
  ErrnoRestorer keep;
  if (log_message == nullptr || !IsTextBuffer(log_message->buffer_id)) return;
  log_message->tag = TagOrDefault(log_message->tag);
  logger_function(log_message);
}

// A format wins over the condition, and with neither a fixed sentence is used. The message goes to
// standard error first, so that it is seen there even if the filter or the logger swallows it,
// then to the main buffer, then to the aborter.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
  char text[c_formatBufferSize];
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    FormatText(text, fmt, ap);
    va_end(ap);
  } else if (cond != nullptr) {
    std::snprintf(text, sizeof text, "Assertion failed: %s", cond);
  } else {
    std::snprintf(text, sizeof text, "%s", "Unspecified assertion failed");
  }
  for (const char* part : {static_cast<const char*>(text), "\n"}) {
    while (write(STDERR_FILENO, part, std::strlen(part)) < 0 && errno == EINTR) {
    }
  }
  __android_log_buf_write(LOG_ID_MAIN, ANDROID_LOG_FATAL, tag, text);
  __android_log_call_aborter(text);
  // Reached when an installed aborter returns: control must not go back to the code whose
  // assertion failed.
  std::abort();
}

int __android_log_bwrite(int32_t tag, const void* payload, size_t len) {
  return WriteEvent(LOG_ID_EVENTS, tag, nullptr, payload, len);
}

int __android_log_stats_bwrite(int32_t tag, const void* payload, size_t len) {
  return WriteEvent(LOG_ID_STATS, tag, nullptr, payload, len);
}

int __android_log_security_bwrite(int32_t tag, const void* payload, size_t len) {
  return WriteEvent(LOG_ID_SECURITY, tag, nullptr, payload, len);
}

int __android_log_btwrite(int32_t tag, char type, const void* payload, size_t len) {
  return WriteEvent(LOG_ID_EVENTS, tag, &type, payload, len);
}

int __android_log_bswrite(int32_t tag, const char* payload) {
  return WriteStringEvent(LOG_ID_EVENTS, tag, payload);
}

int __android_log_security_bswrite(int32_t tag, const char* payload) {
  return WriteStringEvent(LOG_ID_SECURITY, tag, payload);
}

// The tag is not looked at: there are no per-tag settings here.
int __android_log_is_loggable(int prio, const char*, int default_prio) {
  // Unlike in PassesFilter, an unset minimum gives way to default_prio: with default_prio at info
  // (4), debug (3) yields 0 here although writing it would pass. Once a minimum is set,
  // default_prio has no effect.
  const std::int32_t minimum = minimum_log_priority.load();
  return prio >= (minimum == ANDROID_LOG_DEFAULT ? default_prio : minimum) ? 1 : 0;
}

int __android_log_is_loggable_len(int prio, const char* tag, size_t, int default_prio) {
  return __android_log_is_loggable(prio, tag, default_prio);
}

int32_t __android_log_set_minimum_priority(int32_t priority) {
  return minimum_log_priority.exchange(priority);
}

int32_t __android_log_get_minimum_priority(void) { return minimum_log_priority.load(); }

void __android_log_set_default_tag(const char* tag) {
  // The one-time setup is used up first; otherwise a later record with a null tag would run it and
  // overwrite this tag with the program's name.
  InitDefaultTag();
  if (tag != nullptr) CopyTag(tag);
}

// A null logger or aborter would crash the next record or assert; the call keeps the current one.
void __android_log_set_logger(__android_logger_function logger) {
  if (logger != nullptr) logger_function = logger;
}

void __android_log_set_aborter(__android_aborter_function aborter) {
  if (aborter != nullptr) aborter_function = aborter;
}

void __android_log_call_aborter(const char* abort_message) { aborter_function(abort_message); }

void __android_log_default_aborter(const char*) { std::abort(); }

void __android_log_logd_logger(const __android_log_message* log_message) {
  __android_log_logd_logger_with_timestamp(log_message, nullptr);
}

// Repeats the null and tag checks because it can be called directly, with a record that went
// through none of the other calls.
void __android_log_logd_logger_with_timestamp(const __android_log_message* log_message,
                                              const timespec* time) {
  if (log_message == nullptr) return;
  // The default id is mapped to main before the send, since LogdWrite puts the id into the header
  // as it is.
  const int bufferId = log_message->buffer_id == c_bufferIdDefault ? LOG_ID_MAIN : log_message->buffer_id;
  if (bufferId == LOG_ID_KERNEL) return;
  auto priority = static_cast<std::uint8_t>(log_message->priority);
  const char* tag = TagOrDefault(log_message->tag);
  const char* text = log_message->message != nullptr ? log_message->message : "";
  // Both terminators are sent, and the first one marks where the tag ends: tag "net" and text "up"
  // take 1 + 4 + 3 = 8 bytes.
  const iovec pieces[] = {{&priority, 1},
                          {const_cast<char*>(tag), std::strlen(tag) + 1},
                          {const_cast<char*>(text), std::strlen(text) + 1}};
  LogdWrite(bufferId, time != nullptr ? *time : Now(), pieces, 3);
}

void __android_log_stderr_logger(const __android_log_message*) {}

void __android_log_close(void) { kestrymgr::CloseLogdSockets(); }

}  // extern "C"
