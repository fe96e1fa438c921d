#pragma once

#include <string>

namespace kestrymgr {

// The two positional switches, looked at only when there are exactly two arguments:
// argv[1] "--debug=..." containing "=1" turns on the RDP debug levels of Weston;
// argv[2] "--wlogex=<scopes>" appends ",<scopes>" to `loggerScopes` (an empty rest adds nothing).
// Anything else is ignored. Throws wil::ResultException when a variable cannot be set.
void ApplyCommandLineSwitches(int argc, const char* const* argv, std::string& loggerScopes);

}  // namespace kestrymgr
