#include "env_import.h"

#include <cstdlib>
#include <string>

#include "log_print.h"

void parse_env(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string name(line.substr(0, equals));
  const std::string value(line.substr(equals + 1));
  LOG_PRINT(4, "key: %s, value: %s \n", name.c_str(), value.c_str());
  static_cast<void>(setenv(name.c_str(), value.c_str(), 1));
}

void ImportEnvOutput(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t newline = chunk.find('\n');
    const std::string_view line = chunk.substr(0, newline);
    if (!line.empty()) parse_env(line);
    if (newline == std::string_view::npos) break;
    chunk.remove_prefix(newline + 1);
  }
}
