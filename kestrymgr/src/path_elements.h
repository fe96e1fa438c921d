#pragma once

#include <string>
#include <vector>

namespace kestrymgr {

// The names between the slashes of `path`, in order; empty names and "." are left out, ".." is
// kept. Whether the path is absolute is the caller's to see (a leading '/').
std::vector<std::string> PathElements(const std::string& path);

}  // namespace kestrymgr
