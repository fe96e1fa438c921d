/*
 * Cuts a child's output into lines and sets the permitted variables in this process. Add passes
 * text to Carry, which collects it in m_line, and EndLine hands the finished line to parse_env for
 * the name check and setenv. Finish must follow the last Add, or a final line without a newline is
 * never imported.
 */
#include "env_import.h"

#include <algorithm>
#include <cstdlib>

#include "log_print.h"

namespace {

constexpr std::string_view c_busPrefix = "DBUS_";

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool IsImportableName(std::string_view name) {
  return name.starts_with(c_busPrefix) && std::all_of(name.begin(), name.end(), IsNameChar);
}

void parse_env(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string name(line.substr(0, equals));
  if (!IsImportableName(name)) {
    LOG_PRINT(4, "skipped key: %s", name.c_str());
    return;
  }
  const std::string value(line.substr(equals + 1));
  LOG_PRINT(4, "key: %s, value: %s \n", name.c_str(), value.c_str());
  static_cast<void>(setenv(name.c_str(), value.c_str(), 1));
}

void EnvOutputImporter::Add(std::string_view chunk) {
  for (size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
    Carry(chunk.substr(0, newline));
    EndLine();
    chunk.remove_prefix(newline + 1);
  }
  Carry(chunk);
}

void EnvOutputImporter::Finish() { EndLine(); }

void EnvOutputImporter::EndLine() {
  if (!m_skipping && !m_line.empty()) parse_env(m_line);
  m_line.clear();
  m_skipping = false;
}

void EnvOutputImporter::Carry(std::string_view piece) {
  if (m_skipping) return;
  // Checked before appending, so m_line never exceeds the limit: with 4000 bytes carried, 96 more
  // fit and 97 drop the line. m_skipping then discards further pieces until EndLine clears it.
  if (m_line.size() + piece.size() > c_maxLine) {
    LOG_PRINT(4, "skipped a line longer than %zu bytes", c_maxLine);
    m_line.clear();
    m_skipping = true;
    return;
  }
  m_line.append(piece);
}
