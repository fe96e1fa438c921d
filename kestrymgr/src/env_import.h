#pragma once

#include <string_view>

// Importing the NAME=value output of a child (such as a session bus launcher) into the
// supervisor's own environment. Nothing is trimmed or unquoted: the name is everything before the
// first "=", the value everything after it, carriage returns and further "=" included.

// Logs and sets the variable of one output line, replacing an existing value. A line without "="
// is skipped; a failed set (an empty name, for one) is ignored.
void parse_env(std::string_view line);

// Splits one chunk of output into lines at newlines and imports each; empty lines yield nothing.
// A line cut by the end of the chunk is imported as it stands.
void ImportEnvOutput(std::string_view chunk);
