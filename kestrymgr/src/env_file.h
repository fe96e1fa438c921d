#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The syntax of the system's environment files ("/etc/environment" and the ".conf" files of
// "/etc/environment.d"): NAME=value lines, nothing more. No escapes, no expansion, no "export"
// keyword: what a line says is what the variable gets, minus blanks around the name, blanks
// before the value and one pair of matching outer quotes. No file system here, so the rules can
// be tested and fuzzed on plain bytes.

struct EnvAssignment {
  std::string name;
  std::string value;
};

// One line (or piece of a long line) of an environment file: the assignment it makes, or nothing
// for an empty line, a comment, a line without "=" or a line with an empty name. Newlines and
// carriage returns at the end are ignored; the line ends at its first NUL byte, as a C line
// buffer would see it.
std::optional<EnvAssignment> ParseEnvLine(std::string_view line);

// Reads `file` to its end through a 1024-byte line buffer, so a line longer than 1023 bytes is
// handled as several pieces, and passes every assignment to `assign` in file order.
void ForEachEnvAssignment(std::FILE* file, const std::function<void(const EnvAssignment&)>& assign);
