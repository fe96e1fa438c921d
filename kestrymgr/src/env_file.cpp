/*
 * Turns the text of environment files into name and value pairs. ForEachEnvAssignment feeds each
 * buffer piece to ParseEnvLine, which narrows views into that buffer and copies only the final
 * name and value, so an assignment stays valid when the buffer is refilled.
 */
#include "env_file.h"

#include <cstring>

namespace {

// The "C" locale's white space, spelled out so that no locale can change it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimFront(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimBack(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view value) {
  // The size check keeps a lone quote, which is both front and back, from being taken for a pair.
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::optional<EnvAssignment> ParseEnvLine(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Only a "#" in the very first column makes a comment; "  #x=1" sets the variable "#x".
  if (line.empty() || line.front() == '#') return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = TrimBack(TrimFront(line.substr(0, equals)));
  if (name.empty()) return std::nullopt;
  // Blanks after the value stay, and they also hide a closing quote: "a" followed by a blank keeps
  // both quotes. Later "=" signs belong to the value, so A=b=c gives b=c.
  const std::string_view value = Unquote(TrimFront(line.substr(equals + 1)));
  return EnvAssignment{std::string(name), std::string(value)};
}

void ForEachEnvAssignment(std::FILE* file, const std::function<void(const EnvAssignment&)>& assign) {
  char piece[1024];
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    if (auto assignment = ParseEnvLine(std::string_view(piece, std::strlen(piece)))) assign(*assignment);
  }
}
