#include "env_import.h"

#include <cstdlib>

#include "log_print.h"

namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool IsImportableName(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  for (const char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return !name.starts_with("LD_");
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
  if (m_line.size() + piece.size() > c_maxLine) {
    LOG_PRINT(4, "skipped a line longer than %zu bytes", c_maxLine);
    m_line.clear();
    m_skipping = true;
    return;
  }
  m_line.append(piece);
}
