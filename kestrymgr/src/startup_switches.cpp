/*
 * Turns the two positional arguments into start-up settings: the first sets environment variables
 * that programs launched later inherit, the second extends the caller's scope string in place, so
 * both must be applied before the launches.
 */
#include "startup_switches.h"

#include <cstdlib>
#include <string_view>

#include "wil.h"

namespace kestrymgr {
namespace {

constexpr std::string_view c_debugSwitch = "--debug=";
constexpr std::string_view c_extraScopeSwitch = "--wlogex=";

void ApplyDebugSwitch(std::string_view argument) {
  // "--debug=1" and "--debug=10" both pass this test, "--debug=0" does not.
  if (!argument.starts_with(c_debugSwitch) || argument.find("=1") == std::string_view::npos) return;
  for (const char* name :
       {"WESTON_RDP_DEBUG_LEVEL", "WESTON_RDPRAIL_SHELL_DEBUG_LEVEL", "WESTON_RDP_DEBUG_CLIPBOARD_LEVEL"}) {
    THROW_LAST_ERROR_IF(setenv(name, "5", 1) < 0);
  }
}

void ApplyExtraScopeSwitch(std::string_view argument, std::string& loggerScopes) {
  if (!argument.starts_with(c_extraScopeSwitch)) return;
  const std::string_view scopes = argument.substr(c_extraScopeSwitch.size());
  if (scopes.empty()) return;
  loggerScopes.append(",").append(scopes);
}

}  // namespace

void ApplyCommandLineSwitches(int argc, const char* const* argv, std::string& loggerScopes) {
  if (argc != 3) return;
  ApplyDebugSwitch(argv[1]);
  ApplyExtraScopeSwitch(argv[2], loggerScopes);
}

}  // namespace kestrymgr
