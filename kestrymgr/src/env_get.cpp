/*
 * Reads settings with getenv and copies or compares the text before returning, so no caller holds
 * a pointer that a later setenv could invalidate.
 */
#include "env_get.h"

#include <cstdlib>
#include <string_view>

bool GetEnvBool(const char* name, bool fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view value(text);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return fallback;
}

std::string GetEnvString(const char* name, const char* fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? text : fallback;
}
