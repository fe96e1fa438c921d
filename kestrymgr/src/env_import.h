#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Importing the NAME=value output of a child (the session bus launcher) into the supervisor's own
// environment. The child runs as the session user while the supervisor is root, and every later
// child inherits what is set here, root's print service included: only the session bus's own
// variables (DBUS_*) are taken, so the user's program can set no search path, loader, start-up
// file or other setting of root's programs. Values are taken as they stand: nothing is trimmed or
// unquoted, carriage returns and further "=" included.

// Whether `name` may be imported: a name a shell could assign (a letter or "_" first, then
// letters, digits and "_") that begins with "DBUS_".
bool IsImportableName(std::string_view name);

// Logs and sets the variable of one output line, replacing an existing value. A line without "="
// is skipped silently; a name that may not be imported is skipped and logged.
void parse_env(std::string_view line);

// Imports a child's output as it arrives, in chunks cut wherever the reads happened to end: a
// line is imported once its newline has come, so a line split over two reads is still one line.
// Empty lines yield nothing.
class EnvOutputImporter {
 public:
  // The longest line carried over from one chunk to the next. A longer line is no variable the
  // supervisor wants (a session bus address is about a hundred bytes): it is skipped whole, up to
  // its newline, and logged.
  static constexpr std::size_t c_maxLine = 4096;

  void Add(std::string_view chunk);
  // The end of the output: a last line without a newline is imported as it stands.
  void Finish();

 private:
  void Carry(std::string_view piece);
  // Imports the line carried so far, unless it was skipped, and starts the next one.
  void EndLine();

  std::string m_line;       // the start of a line whose newline has not come yet
  bool m_skipping = false;  // inside a line that has outgrown c_maxLine
};
