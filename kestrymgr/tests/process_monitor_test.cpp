#include "process_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kestry_sys.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "session_account_fixture.h"
#include "supervisor_signals.h"
#include "wil.h"

namespace {

using kestrymgr::ProcessMonitor;
using Strings = std::vector<std::string>;
using kestrymgr::sys::Call;

// The test opens this file before the launch and the child writes through the inherited
// descriptor, so the child's account needs no rights on the file.
constexpr const char* c_output = "/tmp/out/child.txt";

class ProcessMonitorTest : public SessionAccountTest {
 protected:
  // The base has to run first, because it mounts the empty /tmp in which /tmp/out is created.
  // Clearing the call record last lets a test compare the whole record with its expected list.
  void SetUp() override {
    SessionAccountTest::SetUp();
    ASSERT_EQ(mkdir("/tmp/out", 0777), 0);
    kestrymgr::sys::ResetCalls();
  }

  // Launches with the child's standard output in c_output (opened here, inherited by the child).
  template <typename Launch>
  int WithOutputToFile(Launch launch) {
    // Descriptor 1 of this process points to the file only around the launch: the child takes it
    // over at the fork, and the test's own output then goes back to where it went before.
    const int saved = dup(STDOUT_FILENO);
    const int file = open(c_output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    close(file);
    const int pid = launch();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return pid;
  }

  static std::string Output() {
    // The file is read afresh on each call. An empty file sets the stream's fail bit, but str()
    // still returns an empty string.
    std::stringstream text;
    text << std::ifstream(c_output).rdbuf();
    return text.str();
  }

  // Runs the loop until no child is left, as the supervisor does, and checks how it ended.
  static void RunToEnd(ProcessMonitor& monitor) {
    // Cleared so that an ECHILD left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(monitor.Run(), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  // The marker keeps a variable that is not set apart from one set to an empty value, which the
  // import test needs for DBUS_Z.
  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "<unset>";
  }
};

// Fields of /proc/<pid>/status as the child printed them.
std::map<std::string, std::string> StatusFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The split is at the first colon, so "Uid:\t1234\t1234\t1234\t1234" gives the key "Uid" and
    // the four numbers as its value. Lines without a colon, such as the directory printed by pwd,
    // are passed over.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    // A field with nothing after its colon becomes an empty string; calling substr with npos would
    // throw instead.
    fields[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
  }
  return fields;
}

// Being a set, the result merges repeats and drops the order. Comparing the four numbers of "Uid"
// with {"1234"} therefore shows that the real, effective, saved and filesystem ids all agree.
std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Also reads the signal masks, which have the same form: hexadecimal without a prefix. A field
// missing from the status arrives here as an empty string, and stoull then throws, so the test
// fails rather than taking it for 0.
uint64_t CapMask(const std::string& hex) { return std::stoull(hex, nullptr, 16); }

// The capability calls made, without the parent's release of the prepared state, which comes
// while the child starts, and how often that release came.
std::pair<std::vector<Call>, long> CallsAndFrees() {
  std::vector<Call> calls = kestrymgr::sys::Calls();
  const long frees = std::count(calls.begin(), calls.end(), Call::Free);
  calls.erase(std::remove(calls.begin(), calls.end(), Call::Free), calls.end());
  return {calls, frees};
}

// The launch-failure record of `pid`: "pid <pid> could not start (<call> failed: <error>), <command>".
std::string LaunchFailure(int pid, const char* call, int error, const std::string& command) {
  return "pid " + std::to_string(pid) + " could not start (" + call + " failed: " + std::strerror(error) +
         "), " + command;
}

TEST_F(ProcessMonitorTest, ConstructorHoldsTheAccountAndRejectsUnknownNames) {
  const ProcessMonitor monitor("velmira");
  EXPECT_STREQ(monitor.GetUserInfo().pw_name, "velmira");
  EXPECT_EQ(monitor.GetUserInfo().pw_uid, 1234u);
  EXPECT_EQ(monitor.GetUserInfo().pw_gid, 1234u);
  EXPECT_STREQ(monitor.GetUserInfo().pw_dir, c_velmiraHome);
  EXPECT_STREQ(monitor.GetUserInfo().pw_shell, "/bin/bash");
  // An unknown name is refused when the monitor is built, so FAIL is reached only if the
  // constructor returns normally.
  try {
    ProcessMonitor missing("nosuchuser");
    FAIL() << "no exception";
  } catch (const wil::ResultException& e) {
    EXPECT_EQ(e.GetErrorCode(), ENOENT);
  }
}

TEST_F(ProcessMonitorTest, ChildRunsAsTheSessionUserInItsHomeWithoutCapabilities) {
  ProcessMonitor monitor("velmira");
  // The exec replaces the shell with cat under the same pid, so the status printed is that of the
  // launched process itself, after the line from pwd.
  const int pid = WithOutputToFile([&] {
    return monitor.LaunchProcess({"/bin/sh", "-c", "pwd; exec cat /proc/self/status"}, {}, {});
  });
  RunToEnd(monitor);

  const std::string output = Output();
  EXPECT_TRUE(output.starts_with(std::string(c_velmiraHome) + "\n")) << output;
  auto status = StatusFields(output);
  EXPECT_EQ(Words(status["Uid"]), (std::set<std::string>{"1234"}));
  EXPECT_EQ(Words(status["Gid"]), (std::set<std::string>{"1234"}));
  // 1234 is the account's primary group; 2001 and 2002 come from the member lists in the fixture's
  // group file.
  EXPECT_EQ(Words(status["Groups"]), (std::set<std::string>{"1234", "2001", "2002"}));
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    SCOPED_TRACE(set);
    EXPECT_EQ(CapMask(status[set]), 0u);
  }
  // An empty list asks for nothing: no keep-capabilities request, no capability call.
  EXPECT_TRUE(kestrymgr::sys::Calls().empty());

  // The report joins the arguments with a space after each one, which is why the expected text
  // ends in a space.
  const logd::Record report = RecordContaining("exited with status");
  EXPECT_EQ(Text(report), "pid " + std::to_string(pid) +
                              " exited with status 0, /bin/sh -c pwd; exec cat /proc/self/status ");
  EXPECT_TRUE(report.message.starts_with("Run:"));
  EXPECT_TRUE(monitor.GetProcesses().empty());
}

TEST_F(ProcessMonitorTest, ChildStartsWithTheSupervisorsMaskAndIgnoredSignalsOnly) {
  // The supervisor catches its signals; its children must neither inherit a blocked set made for
  // their start nor lose what it ignores.
  ASSERT_TRUE(kestrymgr::CatchSupervisorSignals());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedPipe {};
  sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t savedMask;
  // SIGUSR1 stands for a mask the supervisor already had before the launch. The child copies the
  // mask and the ignored SIGPIPE when it is forked, so both can be restored here before the loop
  // runs.
  pthread_sigmask(SIG_BLOCK, &usr1, &savedMask);
  ProcessMonitor monitor("velmira");
  WithOutputToFile([&] { return monitor.LaunchProcess({"/bin/cat", "/proc/self/status"}, {}, {}); });
  pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  RunToEnd(monitor);

  auto status = StatusFields(Output());
  // Signal n is bit n - 1 of the mask: signal 1 gives 0x1 and signal 9 gives 0x100.
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  // Compared whole, so a signal blocked just for the launch and left that way would show up. The
  // ignored set is checked for SIGPIPE alone, since the test process may have been started with
  // other signals ignored.
  EXPECT_EQ(CapMask(status["SigBlk"]), bit(SIGUSR1));
  EXPECT_EQ(CapMask(status["SigIgn"]) & bit(SIGPIPE), bit(SIGPIPE));
  EXPECT_EQ(CapMask(status["SigCgt"]), 0u);
}

TEST_F(ProcessMonitorTest, ChildKeepsExactlyTheListedCapabilities) {
  ProcessMonitor monitor("velmira");
  WithOutputToFile([&] {
    return monitor.LaunchProcess({"/bin/cat", "/proc/self/status"}, {CAP_CHOWN, CAP_NET_BIND_SERVICE}, {});
  });
  RunToEnd(monitor);

  auto status = StatusFields(Output());
  EXPECT_EQ(Words(status["Uid"]), (std::set<std::string>{"1234"}));
  const uint64_t expected = (1ULL << CAP_CHOWN) | (1ULL << CAP_NET_BIND_SERVICE);
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    SCOPED_TRACE(set);
    EXPECT_EQ(CapMask(status[set]), expected);
  }
  // Prepared by the parent set by set; kept across the account switch, applied and made ambient
  // one by one by the child; freed by the parent once.
  EXPECT_EQ(CallsAndFrees(),
            std::make_pair(
                std::vector<Call>{Call::GetProc, Call::SetPermitted, Call::SetEffective, Call::SetInheritable,
                                  Call::KeepCaps, Call::SetProc, Call::SetAmbient, Call::SetAmbient},
                1L));
}

// A failure while the parent prepares the state fails the launch there; one in the child is its
// start's failure, reported once by the loop. The state is freed either way.
TEST_F(ProcessMonitorTest, FailedCapabilityCallFailsTheLaunchAndStillFreesTheState) {
  struct Case {
    Call failing;
    std::vector<Call> expected;  // without the release
    long frees;
    const char* childCall;  // the step the child reports; null: the launch throws
  };
  const std::vector<Call> prepared{Call::GetProc, Call::SetPermitted, Call::SetEffective,
                                   Call::SetInheritable};
  const auto then = [&prepared](std::vector<Call> child) {
    std::vector<Call> calls = prepared;
    calls.insert(calls.end(), child.begin(), child.end());
    return calls;
  };
  const Case cases[] = {
      {Call::GetProc, {Call::GetProc}, 0, nullptr},
      {Call::SetEffective, {Call::GetProc, Call::SetPermitted, Call::SetEffective}, 1, nullptr},
      {Call::SetProc, then({Call::KeepCaps, Call::SetProc}), 1, "cap_set_proc"},
      {Call::SetAmbient, then({Call::KeepCaps, Call::SetProc, Call::SetAmbient}), 1, "cap_set_ambient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    kestrymgr::sys::ResetCalls();
    kestrymgr::sys::FailCall(c.failing, EPERM);
    ProcessMonitor monitor("velmira");
    if (c.childCall == nullptr) {
      try {
        monitor.LaunchProcess({"/bin/true"}, {CAP_CHOWN, CAP_KILL}, {});
        FAIL() << "no exception";
      } catch (const wil::ResultException& e) {
        EXPECT_EQ(e.GetErrorCode(), EPERM);
      }
      EXPECT_TRUE(monitor.GetProcesses().empty());
      EXPECT_EQ(CallsAndFrees(), std::make_pair(c.expected, c.frees));
      continue;
    }
    const int pid = monitor.LaunchProcess({"/bin/true"}, {CAP_CHOWN, CAP_KILL}, {});
    RunToEnd(monitor);
    EXPECT_EQ(CallsAndFrees(), std::make_pair(c.expected, c.frees));
    std::vector<logd::Record> records = QueuedRecords();
    ASSERT_EQ(records.size(), 2u);  // the failed start, then the end of the loop
    EXPECT_EQ(records[0].priority, 6);
    EXPECT_EQ(Text(records[0]), LaunchFailure(pid, c.childCall, EPERM, "/bin/true "));
  }
}

TEST_F(ProcessMonitorTest, SetEnvLaunchThatFailsIsReportedOnceAndImportsNothing) {
  kestrymgr::sys::FailCall(Call::SetProc, EPERM);
  ProcessMonitor monitor("velmira");
  const int pid = monitor.LaunchProcessSetEnv({"/bin/true"}, {CAP_CHOWN}, {});
  RunToEnd(monitor);
  std::vector<logd::Record> records = QueuedRecords();
  ASSERT_EQ(records.size(), 2u);  // the failed start (no exit status of it), then the end of the loop
  EXPECT_TRUE(records[0].message.starts_with("LaunchProcessSetEnv:")) << records[0].message;
  EXPECT_EQ(Text(records[0]), LaunchFailure(pid, "cap_set_proc", EPERM, "/bin/true "));
}

TEST_F(ProcessMonitorTest, ChildEnvironmentIsInheritedThenNonEmptyExtras) {
  setenv("KSTR_TEST_INHERITED", "1", 1);
  // The same name is also among the extras. Both entries are expected in the child, "A=inherited"
  // in its inherited place and "A=1" near the end, because the extras are appended and not merged
  // by name.
  setenv("A", "inherited", 1);
  ProcessMonitor monitor("velmira");
  // Named variables instead of temporaries, so that the test can look at them after they have been
  // moved from.
  Strings args = {"/usr/bin/env"};
  std::vector<int> caps;
  Strings envs = {"A=1", "", "B=2"};
  const int pid = WithOutputToFile(
      [&] { return monitor.LaunchProcess(std::move(args), std::move(caps), std::move(envs)); });

  // The lists moved into the child's record.
  EXPECT_TRUE(args.empty());
  EXPECT_TRUE(envs.empty());
  // The record is inspected before RunToEnd, which removes it when the child is collected. It
  // keeps the empty entry that the child's environment leaves out.
  ASSERT_EQ(monitor.GetProcesses().count(pid), 1u);
  EXPECT_EQ(monitor.GetProcesses().at(pid).args, Strings{"/usr/bin/env"});
  EXPECT_EQ(monitor.GetProcesses().at(pid).envs, (Strings{"A=1", "", "B=2"}));
  RunToEnd(monitor);

  // env prints its entries in the order it got them, so this comparison covers order as well as
  // content.
  Strings expected;
  for (char** entry = environ; *entry != nullptr; ++entry) expected.push_back(*entry);
  expected.push_back("A=1");
  expected.push_back("B=2");
  Strings seen;
  std::istringstream lines(Output());
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  EXPECT_EQ(seen, expected);
}

TEST_F(ProcessMonitorTest, ReportsHowTrackedChildrenEnded) {
  struct Case {
    const char* script;
    std::string expected;  // after "pid <pid> "
  };
  const Case cases[] = {
      {"exit 3", "exited with status 3, /bin/sh -c exit 3 "},
      {"kill -9 $$", "terminated with signal 9, /bin/sh -c kill -9 $$ "},
      {"exit 0", "exited with status 0, /bin/sh -c exit 0 "},
  };
  // The record of the previous loop's end is still queued when the next case starts;
  // RecordContaining reads past it to the report with this child's pid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessMonitor monitor("velmira");
    const int pid = monitor.LaunchProcess({"/bin/sh", "-c", c.script}, {}, {});
    RunToEnd(monitor);
    const logd::Record report = RecordContaining("pid " + std::to_string(pid));
    EXPECT_EQ(report.priority, 4);
    EXPECT_EQ(Text(report), "pid " + std::to_string(pid) + " " + c.expected);
    EXPECT_TRUE(monitor.GetProcesses().empty());
  }
}

TEST_F(ProcessMonitorTest, UntrackedChildIsReportedWithItsRawStatus) {
  ProcessMonitor monitor("velmira");
  const int pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(1);
  // Ended before the loop runs: the loop collects what has ended, but waits only for its own.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  RunToEnd(monitor);
  const logd::Record report = NextRecord();
  EXPECT_EQ(Text(report), "untracked pid " + std::to_string(pid) + " exited with status 0x100.");
  EXPECT_EQ(report.priority, 4);
}

TEST_F(ProcessMonitorTest, LoopEndsWhenNoChildIsLeft) {
  ProcessMonitor monitor("velmira");
  RunToEnd(monitor);
  // Running out of children is reported like an exception caught in Run, and it is the only record
  // such a loop leaves.
  const logd::Record record = NextRecord();
  EXPECT_EQ(record.priority, 7);
  EXPECT_NE(record.message.find(std::string("Exception: ") + std::strerror(ECHILD) + " @"), std::string::npos)
      << record.message;
  EXPECT_TRUE(record.message.ends_with(" (Run)\n")) << record.message;
  EXPECT_TRUE(QueuedRecords().empty());
}

// A launch that cannot start is reported once, by the supervisor, with the step and its error,
// and never as an exit status of the program.
TEST_F(ProcessMonitorTest, LaunchThatCannotStartIsReportedOnceWithItsStep) {
  struct Case {
    const char* sessionUser;
    const char* namedUser;  // null: the session user
    Strings args;
    const char* call;
    int error;
  };
  const Case cases[] = {
      {"velmira", nullptr, {"/nonexistent/program"}, "execvpe", ENOENT},
      {"velmira", nullptr, {}, "execvpe", EINVAL},
      {"velmira", "nosuchuser", {"/bin/true"}, "getpwnam", ENOENT},
      {"ghost", nullptr, {"/bin/true"}, "chdir", ENOENT},  // the session user must have its home
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ProcessMonitor monitor(c.sessionUser);
    Strings args = c.args;
    const int pid = c.namedUser != nullptr ? monitor.LaunchProcessAsUser(c.namedUser, std::move(args), {}, {})
                                           : monitor.LaunchProcess(std::move(args), {}, {});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(monitor.GetProcesses().count(pid), 1u);
    RunToEnd(monitor);
    EXPECT_TRUE(monitor.GetProcesses().empty());
    std::vector<logd::Record> records = QueuedRecords();
    ASSERT_EQ(records.size(), 2u);  // the failed start, then the end of the loop
    EXPECT_EQ(records[0].priority, 6);
    EXPECT_TRUE(records[0].message.starts_with("Run:")) << records[0].message;
    std::string command;
    for (const std::string& arg : c.args) command += arg + " ";
    EXPECT_EQ(Text(records[0]), LaunchFailure(pid, c.call, c.error, command));
    EXPECT_NE(records[1].message.find(std::strerror(ECHILD)), std::string::npos) << records[1].message;
  }
}

// A kept program that could not start, or whose shell could not find its command, would fail the
// same way again: it is not started again, and one error record says so.
TEST_F(ProcessMonitorTest, KeptProgramThatCannotStartIsNotStartedAgain) {
  struct Case {
    Strings args;
    std::string error;  // the one error record
  };
  const Case cases[] = {
      {{"/nonexistent/program"},
       std::string("could not start (execvpe failed: ") + std::strerror(ENOENT) +
           "): not starting it again, /nonexistent/program "},
      {{"/bin/sh", "-c", "/nonexistent/program"},
       "kept: its shell could not run the command (status 127): not starting it again, /bin/sh -c "
       "/nonexistent/program "},
      {{"/bin/sh", "-c", "exit 126"},
       "kept: its shell could not run the command (status 126): not starting it again, /bin/sh -c exit 126 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProcessMonitor monitor("velmira");
    Strings args = c.args;
    const int pid = monitor.LaunchProcess(std::move(args), {}, {});
    monitor.RestartWhenEnded(pid, "kept");
    RunToEnd(monitor);
    std::vector<logd::Record> records = QueuedRecords();
    const auto errors =
        std::count_if(records.begin(), records.end(), [](const logd::Record& r) { return r.priority == 6; });
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&c](const logd::Record& r) {
      return r.priority == 6 && Text(r).ends_with(c.error);
    }));
    for (const logd::Record& r : records) EXPECT_EQ(r.message.find("started again"), std::string::npos);
  }
}

TEST_F(ProcessMonitorTest, NamedAccountRunsWithItsIdsAndGroups) {
  // The monitor holds another account on purpose: velmira's ids, groups and home can then come
  // only from the name given to the launch.
  ProcessMonitor monitor("root");
  WithOutputToFile([&] {
    return monitor.LaunchProcessAsUser("velmira", {"/bin/sh", "-c", "pwd; exec cat /proc/self/status"}, {},
                                       {});
  });
  RunToEnd(monitor);
  const std::string output = Output();
  EXPECT_TRUE(output.starts_with(std::string(c_velmiraHome) + "\n")) << output;
  auto status = StatusFields(output);
  EXPECT_EQ(Words(status["Uid"]), (std::set<std::string>{"1234"}));
  EXPECT_EQ(Words(status["Groups"]), (std::set<std::string>{"1234", "2001", "2002"}));
}

TEST_F(ProcessMonitorTest, NamedAccountWithoutHomeStaysInTheSupervisorsDirectory) {
  ProcessMonitor monitor("velmira");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const int pid =
      WithOutputToFile([&] { return monitor.LaunchProcessAsUser("ghost", {"/bin/pwd"}, {}, {}); });
  RunToEnd(monitor);
  EXPECT_EQ(Output(), std::string(cwd) + "\n");
  const logd::Record warning = NextRecord();
  EXPECT_EQ(warning.priority, 6);
  EXPECT_TRUE(warning.message.starts_with("LaunchProcessAsUser:")) << warning.message;
  EXPECT_EQ(Text(warning), std::string("chdir /nonexistent/ghost failed: ") + std::strerror(ENOENT));
  EXPECT_EQ(Text(NextRecord()), "pid " + std::to_string(pid) + " exited with status 0, /bin/pwd ");
}

TEST_F(ProcessMonitorTest, SetEnvImportsNameValueLinesOfTheChildsOutput) {
  // An existing value shows that the import overwrites it.
  setenv("DBUS_X", "old", 1);
  ProcessMonitor monitor("velmira");
  const int pid =
      monitor.LaunchProcessSetEnv({"/bin/sh", "-c",
                                   "printf 'DBUS_X=1\\nDBUS_Y=a=b\\nnoequals\\n\\nDBUS_Z=\\n=bad\\nDBUS_W= v "
                                   "\\r\\n'; echo DBUS_ERR=$(id -u) >&2"},
                                  {}, {});
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(monitor.GetProcesses().empty());  // not recorded
  EXPECT_EQ(Env("DBUS_X"), "1");
  // Only the first equals sign separates name from value.
  EXPECT_EQ(Env("DBUS_Y"), "a=b");
  EXPECT_EQ(Env("DBUS_Z"), "");
  EXPECT_EQ(Env("DBUS_W"), " v \r");   // nothing trimmed
  EXPECT_EQ(Env("DBUS_ERR"), "1234");  // standard error too, and as the session user
  EXPECT_EQ(Env("noequals"), "<unset>");

  std::vector<std::string> imported;
  // The output is logged as it is read, and the number of pieces depends on how the reads fall, so
  // only the start of the first and the end of the last are checked.
  std::vector<std::string> chunks;
  for (const logd::Record& record : QueuedRecords()) {
    if (record.message.starts_with("LaunchProcessSetEnv:")) {
      EXPECT_EQ(record.priority, 4);
      chunks.push_back(Text(record));
    } else if (record.message.starts_with("parse_env:")) {
      EXPECT_EQ(record.priority, 6);
      imported.push_back(Text(record));
    }
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_TRUE(chunks.front().starts_with("out:DBUS_X=1\nDBUS_Y=a=b\n")) << chunks.front();
  EXPECT_TRUE(chunks.back().ends_with("\n\n"))
      << chunks.back();  // the chunk's own newline, then the format's
  // The order follows the output. "noequals" and the blank line leave no entry, while "=bad" is
  // logged as skipped with an empty name.
  const std::vector<std::string> expected = {
      "key: DBUS_X, value: 1 \n",     "key: DBUS_Y, value: a=b \n",
      "key: DBUS_Z, value:  \n",      "skipped key: ",
      "key: DBUS_W, value:  v \r \n", "key: DBUS_ERR, value: 1234 \n",
  };
  EXPECT_EQ(imported, expected);

  // The launch does not wait for its child, so the loop still has to collect it. Having no record,
  // the monitor reports it as untracked.
  RunToEnd(monitor);
  EXPECT_EQ(Text(RecordContaining("untracked")),
            "untracked pid " + std::to_string(pid) + " exited with status 0x0.");
}

TEST_F(ProcessMonitorTest, SetEnvImportsALineWrittenInTwoPieces) {
  // Parsed alone, the second piece would begin with "th=/tmp/dbus-1" and set a variable named
  // "th", so that name must start out unset.
  unsetenv("th");
  ProcessMonitor monitor("velmira");
  // The pause lets the first piece reach the supervisor in a read of its own.
  monitor.LaunchProcessSetEnv({"/bin/sh", "-c",
                               "printf 'DBUS_SESSION_BUS_ADDRESS=unix:pa'; sleep 0.5; "
                               "printf 'th=/tmp/dbus-1,guid=42\\nDBUS_SESSION_BUS_PID=9'"},
                              {}, {});
  EXPECT_EQ(Env("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/dbus-1,guid=42");
  // The last line has no newline; it is imported when the output ends.
  EXPECT_EQ(Env("DBUS_SESSION_BUS_PID"), "9");
  EXPECT_EQ(Env("th"), "<unset>");
  RunToEnd(monitor);
}

TEST_F(ProcessMonitorTest, SetEnvKeepsTheLoadersVariablesAndNonNamesOut) {
  // Removed first, so that a value inherited from the test's own start cannot fail the check
  // below.
  unsetenv("LD_PRELOAD");
  ProcessMonitor monitor("velmira");
  monitor.LaunchProcessSetEnv({"/bin/sh", "-c", "printf 'LD_PRELOAD=/tmp/x.so\\n,guid=42\\nDBUS_GOOD=1\\n'"},
                              {}, {});
  EXPECT_EQ(Env("LD_PRELOAD"), "<unset>");
  // This line comes last, so its import shows that the refused lines before it do not stop the
  // reading.
  EXPECT_EQ(Env("DBUS_GOOD"), "1");
  RunToEnd(monitor);
}

TEST_F(ProcessMonitorTest, SetEnvCapturesBothOutputsWhenStartedWithThemClosed) {
  // With descriptors 1 and 2 closed the pipe itself gets them, and its write end is already one
  // of the child's outputs: the child must keep it rather than close it after copying.
  ProcessMonitor monitor("velmira");
  // The copies are made while 1 and 2 are still in use, so they get other numbers. With descriptor
  // 0 open, the next pipe then takes 1 as its read end and 2 as its write end.
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
  monitor.LaunchProcessSetEnv({"/bin/sh", "-c", "echo DBUS_OUT_SEEN=1; echo DBUS_ERR_SEEN=1 >&2"}, {}, {});
  // Both are put back before the first check, so that a failed one can be printed.
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  EXPECT_EQ(Env("DBUS_OUT_SEEN"), "1");
  EXPECT_EQ(Env("DBUS_ERR_SEEN"), "1");
  RunToEnd(monitor);
}

TEST_F(ProcessMonitorTest, SetEnvReturnsOnlyWhenEveryWriterHasClosedTheOutput) {
  ProcessMonitor monitor("velmira");
  // The shell ends at once; its background child holds the output open and writes later.
  monitor.LaunchProcessSetEnv({"/bin/sh", "-c", "(sleep 1; echo DBUS_LATE=1) & echo DBUS_EARLY=1"}, {}, {});
  // The early value alone would also be seen if reading stopped at the shell's exit. The late one,
  // written about a second afterwards, arrives only if reading goes on to the end of the pipe.
  EXPECT_EQ(Env("DBUS_EARLY"), "1");
  EXPECT_EQ(Env("DBUS_LATE"), "1");
  RunToEnd(monitor);
}

}  // namespace
