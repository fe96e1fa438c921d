#include "env_order.h"

bool operator<(const EnvEntry& left, const EnvEntry& right) {
  if (left.order != right.order) return left.order < right.order;
  // std::string compares through char_traits<char>, which compares as unsigned char.
  return left.path < right.path;
}

int32_t EnvOrderOf(std::string_view fileName) {
  // Unsigned arithmetic wraps by definition; the conversion back to signed is modular in C++20.
  uint32_t order = 0;
  for (const char c : fileName) {
    if (c < '0' || c > '9') break;
    order = order * 10 + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(order);
}

bool IsEnvConfName(std::string_view fileName) { return fileName.ends_with(".conf"); }
