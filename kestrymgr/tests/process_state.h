#pragma once

#include <cstddef>
#include <set>
#include <string>

// What a test process holds, to show that the code under test left nothing behind.
namespace kestry::testing {

// The numbers of the open descriptors (the listing's own among them, the same number each time).
std::set<std::string> OpenDescriptors();
std::size_t ThreadCount();
// Whether an ended child of this process waits to be collected.
bool HasZombie();

}  // namespace kestry::testing
