#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A client of the shell-command socket, doing what outside clients do: connect, send the command
// in one message, then only read, up to the end of the stream.
class ShellClient {
 public:
  static constexpr const char* c_defaultPath = "/tmp/rshell.sock";
  static constexpr std::chrono::milliseconds c_patience = std::chrono::seconds(60);

  // Connects at once; connected() tells whether that worked (errno says why not).
  explicit ShellClient(const char* path = c_defaultPath);
  ~ShellClient();
  ShellClient(const ShellClient&) = delete;
  ShellClient& operator=(const ShellClient&) = delete;

  bool connected() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  // Sends all of `bytes`; false when the service no longer takes them.
  bool Send(std::string_view bytes);
  // Ends the sending direction, as a client does that has nothing more to say.
  void ShutdownSending();
  // Reads until what has come holds `text`; returns all of it, or nullopt when the stream ends
  // or `patience` runs out first.
  std::optional<std::string> ReadUntil(std::string_view text,
                                       std::chrono::milliseconds patience = c_patience);
  // Reads to the end of the stream (the service's close, or a reset when it left part of the
  // request unread); nullopt when `patience` runs out first.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds patience = c_patience);
  void Close();

 private:
  // One read of what is there, after waiting up to `patience`: the byte count, 0 at the end of
  // the stream, -1 on time-out.
  long ReadSome(std::chrono::milliseconds patience);

  int m_fd = -1;
  std::string m_received;
};

// One whole exchange: connect, send `request`, read the reply to its end. nullopt when the
// connection failed or the reply did not end in time.
std::optional<std::string> RoundTrip(std::string_view request, const char* path = ShellClient::c_defaultPath);
