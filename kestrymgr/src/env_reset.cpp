/*
 * Applies the system's environment files to the running process through setenv. The directory is
 * listed and sorted in full before any of its files is loaded, and since each load overwrites
 * existing values, the order of loads decides which value stays. A file that cannot be opened is
 * logged and skipped, and the ones after it still load.
 */
#include "env_reset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "env_file.h"
#include "env_order.h"
#include "log_print.h"

namespace {

constexpr const char* c_environmentFile = "/etc/environment";
constexpr const char* c_environmentDir = "/etc/environment.d";

// A regular file, or a link that ends at one. A dangling link is not, and says nothing.
bool IsRegularFileFollowingLinks(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno != ENOENT) LOG_PRINT(4, "Failed to stat %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

std::vector<EnvEntry> ListEnvDirectory() {
  std::vector<EnvEntry> entries;
  std::error_code error;
  // A missing directory gives an empty list and no log record.
  if (!std::filesystem::is_directory(c_environmentDir, error)) return entries;
  std::filesystem::directory_iterator it(c_environmentDir, error);
  // A listing that fails part way loads what it found so far rather than nothing.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!IsRegularFileFollowingLinks(path)) continue;
    const std::string name = path.filename().string();
    if (!IsEnvConfName(name)) continue;
    entries.push_back(EnvEntry{EnvOrderOf(name), path.string()});
  }
  if (error) LOG_PRINT(4, "Failed to list %s: %s", c_environmentDir, error.message().c_str());
  return entries;
}

}  // namespace

void reset_env() {
  load_env_file(c_environmentFile);
  std::vector<EnvEntry> entries = ListEnvDirectory();
  // Directory iteration has no specified order, so without the sort the winner among files setting
  // the same variable could vary.
  std::sort(entries.begin(), entries.end());
  for (const EnvEntry& entry : entries) load_env_file(entry.path.c_str());
}

void load_env_file(const char* path) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    LOG_PRINT(4, "Failed to open %s: %s", path, std::strerror(errno));
    return;
  }
  LOG_PRINT(5, "Loading environment variables from %s", path);
  int count = 0;
  ForEachEnvAssignment(file, [&count](const EnvAssignment& assignment) {
    const char* name = assignment.name.c_str();
    const char* value = assignment.value.c_str();
    // The return below leaves only the lambda, so a variable that could not be set is logged but
    // not counted.
    if (setenv(name, value, 1) != 0) {
      // LogPrint is called directly because inside a lambda __func__, which LOG_PRINT uses, would
      // be "operator()".
      LogPrint(4, "load_env_file", __LINE__, "Failed to set env %s: %s", name, std::strerror(errno));
      return;
    }
    LogPrint(5, "load_env_file", __LINE__, "Set env: %s=%s", name, value);
    ++count;
  });
  std::fclose(file);
  LOG_PRINT(5, "Loaded %d environment variables from %s", count, path);
}
