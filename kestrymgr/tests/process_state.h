#pragma once

#include <cstddef>
#include <set>
#include <string>

// What a test process holds, to show that the code under test left nothing behind.
namespace kestry::testing {

// The numbers of the open descriptors (the listing's own among them, the same number each time).
std::set<std::string> OpenDescriptors();
std::size_t ThreadCount();
// Whether the threads of this process come down to at most `count`, waited for generously: under
// an emulator a thread that has been joined lingers for a moment.
bool ThreadsSettleAt(std::size_t count);
// Whether an ended child of this process waits to be collected.
bool HasZombie();

}  // namespace kestry::testing
