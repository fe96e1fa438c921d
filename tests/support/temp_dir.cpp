/*
 * Creates a uniquely named scratch directory with mkdtemp and deletes its whole tree on
 * destruction.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kestry::testing {

TempDir::TempDir() {
  // Must be a writable array: mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/kestry-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace kestry::testing
