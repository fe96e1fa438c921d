#include "desktop_signal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kestrymgr::DesktopProcesses;
using kestrymgr::ParseProcessStat;
using kestrymgr::ProcessEntry;
using Pids = std::vector<int>;

TEST(DesktopSignal, ReadsPidParentAndGroupFromAStatLine) {
  struct Case {
    const char* stat;
    std::optional<ProcessEntry> expected;
  };
  const Case cases[] = {
      {"42 (weston) S 7 7 7 0 -1 4194560 1 0", ProcessEntry{42, 7, 7, false}},
      // A name may hold blanks and brackets, also ") 1 2 (": only the last ")" ends it.
      {"43 (a) 1 2 (b) R 1 9 9 0", ProcessEntry{43, 1, 9, false}},
      {"44 (sh) Z 1 44", ProcessEntry{44, 1, 44, true}},
      {"", std::nullopt},
      {"45 (sh) SS 1 1", std::nullopt},
      {"45 (sh) S 1", std::nullopt},
      {"x (sh) S 1 1", std::nullopt},
      {"46 (sh) S 1 1x 0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    const std::optional<ProcessEntry> parsed = ParseProcessStat(c.stat);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->pid, c.expected->pid);
    EXPECT_EQ(parsed->parent, c.expected->parent);
    EXPECT_EQ(parsed->group, c.expected->group);
    EXPECT_EQ(parsed->ended, c.expected->ended);
  }
}

ProcessEntry Running(int pid, int parent, int group) { return {pid, parent, group, false}; }

// The supervisor 10; its children 11 (a launch, its group) and 12 (a shell command, a group of its
// own), 13 the program behind the launch's shell, 14 what the command started, 20 a program of
// its group whose shell has ended, 5 whoever started it, 6 another child of that one.
TEST(DesktopSignal, ChoosesTheSupervisorsDescendantsAndTheRestOfAGroupItLeads) {
  struct Case {
    const char* what;
    ProcessEntry self;
    std::vector<ProcessEntry> processes;
    Pids expected;
  };
  const Case cases[] = {
      {"leads its group: its descendants, and its group's orphan",
       Running(10, 5, 10),
       {Running(1, 0, 1), Running(5, 1, 5), Running(6, 5, 5), Running(10, 5, 10), Running(11, 10, 10),
        Running(12, 10, 12), Running(13, 11, 10), Running(14, 12, 12), Running(20, 1, 10),
        Running(30, 1, 30)},
       {11, 12, 13, 14, 20}},
      {"started into its starter's group: its descendants only, never the starter's",
       Running(10, 5, 5),
       {Running(1, 0, 1), Running(5, 1, 5), Running(6, 5, 5), Running(10, 5, 5), Running(11, 10, 5),
        Running(12, 10, 12), Running(13, 11, 5), Running(20, 1, 5)},
       {11, 12, 13}},
      {"ended ones are passed over",
       Running(10, 5, 10),
       {Running(10, 5, 10), ProcessEntry{11, 10, 10, true}, ProcessEntry{20, 1, 10, true},
        Running(21, 1, 10)},
       {21}},
      {"nothing but itself", Running(10, 5, 10), {Running(5, 1, 5), Running(10, 5, 10)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DesktopProcesses(c.processes, c.self), c.expected);
  }
}

}  // namespace
