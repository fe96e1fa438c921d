#pragma once

#include <string>

namespace kestry::testing {

// A fresh directory under /tmp, removed with everything in it at the end of the test. ctest runs
// tests in parallel, so no two may share a scratch path.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace kestry::testing
