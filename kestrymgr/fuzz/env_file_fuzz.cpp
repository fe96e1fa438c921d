// Feeds arbitrary bytes to the environment file reader as a whole file, and checks what every
// assignment it yields must look like.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "env_file.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAssignment(const EnvAssignment& assignment) {
  const std::string& name = assignment.name;
  Check(!name.empty());
  Check(!IsBlank(name.front()) && !IsBlank(name.back()));
  Check(name.find('=') == std::string::npos);
  for (const std::string* text : {&assignment.name, &assignment.value}) {
    Check(text->find('\0') == std::string::npos);
    Check(text->find('\n') == std::string::npos);
  }
  // A piece is at most 1023 bytes, of which the name and "=" take at least two.
  Check(name.size() + assignment.value.size() <= 1021);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<char> bytes(data, data + size);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "r");
  if (file == nullptr) return 0;
  ForEachEnvAssignment(file, CheckAssignment);
  std::fclose(file);
  return 0;
}
