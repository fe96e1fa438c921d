#pragma once

#include <string>

// Readers of one environment variable for the start-up's settings.

// "true" or "1" give true, "false" or "0" false; unset or any other text (other letter cases,
// blanks, the empty text) gives `fallback`.
bool GetEnvBool(const char* name, bool fallback);

// The variable's text when it is set, also when empty; otherwise `fallback`, which must not be null.
std::string GetEnvString(const char* name, const char* fallback);
