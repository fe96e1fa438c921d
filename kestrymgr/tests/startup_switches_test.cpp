/*
 * Runs ApplyCommandLineSwitches on made-up argument lists and checks its two effects: three debug
 * variables set to "5" in the environment, and text appended to a scopes string. Most cases go
 * through Apply, which clears the variables first, because the environment outlives a single call.
 */
#include "startup_switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* c_scopes = "--logger-scopes=log,rdp-backend";
constexpr const char* c_debugVariables[] = {"WESTON_RDP_DEBUG_LEVEL", "WESTON_RDPRAIL_SHELL_DEBUG_LEVEL",
                                            "WESTON_RDP_DEBUG_CLIPBOARD_LEVEL"};

struct Outcome {
  bool debug;
  std::string scopes;
};

// Requires all three variables to be "5" or none, so the one bool returned stands for the whole
// set.
Outcome Apply(std::vector<const char*> argv) {
  for (const char* name : c_debugVariables) unsetenv(name);
  std::string scopes = c_scopes;
  kestrymgr::ApplyCommandLineSwitches(static_cast<int>(argv.size()), argv.data(), scopes);
  int set = 0;
  for (const char* name : c_debugVariables) {
    const char* value = std::getenv(name);
    if (value != nullptr && std::string(value) == "5") ++set;
  }
  EXPECT_TRUE(set == 0 || set == 3) << set;
  return {set == 3, scopes};
}

TEST(StartupSwitches, OnlyExactlyTwoArgumentsAreLookedAt) {
  const std::string extended = std::string(c_scopes) + ",a,b";
  EXPECT_FALSE(Apply({"kestrymgr"}).debug);
  EXPECT_FALSE(Apply({"kestrymgr", "--debug=1"}).debug);
  // With four entries even valid switches change nothing; the program name and exactly two more
  // are needed.
  EXPECT_EQ(Apply({"kestrymgr", "--debug=1", "--wlogex=a,b", "x"}).scopes, c_scopes);
  EXPECT_FALSE(Apply({"kestrymgr", "--debug=1", "--wlogex=a,b", "x"}).debug);
  const Outcome both = Apply({"kestrymgr", "--debug=1", "--wlogex=a,b"});
  EXPECT_TRUE(both.debug);
  EXPECT_EQ(both.scopes, extended);
}

TEST(StartupSwitches, DebugSwitchNeedsItsPrefixAndAnEqualsOne) {
  struct Case {
    const char* argument;
    bool debug;
  };
  // "=1" may stand anywhere after the prefix: "--debug=10" and "--debug=0,x=1" both switch
  // debugging on.
  for (const Case& c : {Case{"--debug=1", true}, Case{"--debug=0", false}, Case{"--debug=10", true},
                        Case{"--debug=0,x=1", true}, Case{"-debug=1", false}, Case{"--debug", false},
                        Case{"x--debug=1", false}}) {
    // The empty last argument brings the count to three; without it every case would give false.
    EXPECT_EQ(Apply({"kestrymgr", c.argument, ""}).debug, c.debug) << c.argument;
  }
  // An existing value is replaced.
  setenv("WESTON_RDP_DEBUG_LEVEL", "1", 1);
  std::string scopes = c_scopes;
  const char* argv[] = {"kestrymgr", "--debug=1", ""};
  // Called directly, since Apply would unset the value being replaced.
  kestrymgr::ApplyCommandLineSwitches(3, argv, scopes);
  EXPECT_STREQ(std::getenv("WESTON_RDP_DEBUG_LEVEL"), "5");
}

TEST(StartupSwitches, ExtraScopesAreAppendedAfterAComma) {
  // An empty list adds no trailing comma.
  EXPECT_EQ(Apply({"kestrymgr", "", "--wlogex="}).scopes, c_scopes);
  EXPECT_EQ(Apply({"kestrymgr", "", "--wlogex=x"}).scopes, std::string(c_scopes) + ",x");
  EXPECT_EQ(Apply({"kestrymgr", "", "--wlogex"}).scopes, c_scopes);
  EXPECT_EQ(Apply({"kestrymgr", "", "-wlogex=x"}).scopes, c_scopes);
}

}  // namespace
