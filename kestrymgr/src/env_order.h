#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which files of "/etc/environment.d" are loaded, and in what order. A file whose name starts
// with digits sorts by that number; "10-a.conf" comes after "9-b.conf" and names without digits
// count as 0. Files with the same number sort by path, byte by byte.

struct EnvEntry {
  int32_t order;
  std::string path;
};

// Entries ordered by `order` as signed numbers, then by `path` as unsigned bytes.
bool operator<(const EnvEntry& left, const EnvEntry& right);

// The decimal digits at the start of `fileName`, as a 32-bit number that wraps around on overflow
// (so "4294967297.conf" has order 1); 0 when the name does not start with a digit.
int32_t EnvOrderOf(std::string_view fileName);

// Whether a file name ends in ".conf" (".conf" alone included).
bool IsEnvConfName(std::string_view fileName);
