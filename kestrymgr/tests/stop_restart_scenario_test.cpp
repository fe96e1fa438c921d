// The supervisor's end on SIGTERM and SIGINT, and the desktop programs it keeps running, with the
// stand-ins of the fixture. The stop is tried where a supervisor runs: as the first process of a
// pid namespace (a container's init), as a session leader beside another init (the sandbox's
// bubblewrap), and in the process group of whoever started it (a terminal's shell script).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "private_mount_ns.h"
#include "process_monitor.h"
#include "shell_client.h"
#include "supervisor_scenario_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr const char* c_westonCommand =
    "/usr/bin/sh -c /usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell.so "
    "--log=android --logger-scopes=log,rdp-backend,rdprail-shell ";

// Runs as the session user until a signal ends it. Once started it closes its output, which ends
// its client's reply, and runs on: the shell-command service still waits for its end, and must
// stop all the same.
constexpr const char* c_command =
    "trap 'echo TERM >> /run/record/command.signals; exit 0' TERM; echo $$ > /run/record/command.pid; "
    "echo started; exec >/dev/null 2>&1; while :; do sleep 0.05; done";

// Where the supervisor runs.
enum class Place { FirstOfPidNamespace, SessionLeaderBesideInit, InStartersGroup };

const char* NameOf(Place place) {
  switch (place) {
    case Place::FirstOfPidNamespace:
      return "first process of a pid namespace";
    case Place::SessionLeaderBesideInit:
      return "session leader beside the namespace's init";
    case Place::InStartersGroup:
      return "in the process group of whoever started it";
  }
  return "";
}

// Runs `end` when it goes out of scope.
class AtEnd {
 public:
  explicit AtEnd(std::function<void()> end) : m_end(std::move(end)) {}
  ~AtEnd() { m_end(); }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

 private:
  std::function<void()> m_end;
};

bool Eventually(const std::function<bool()>& condition, seconds patience = seconds(60)) {
  const Clock::time_point end = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

std::string CommandName(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// The supervisor below `top`, the process the test started (itself, or the namespace's starter).
std::optional<pid_t> SupervisorBelow(pid_t top) {
  std::vector<pid_t> pending{top};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (CommandName(pid) == "kestrymgr") return pid;
    for (const pid_t child : ChildrenOf(pid)) pending.push_back(child);
  }
  return std::nullopt;
}

std::string PidNamespaceOf(pid_t pid) {
  char target[64] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
  return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The pid of `pid` inside the namespace it was made in (the last number of NSpid).
pid_t InnerPid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("NSpid:")) continue;
    return std::stoi(line.substr(line.find_last_of(" \t") + 1));
  }
  return -1;
}

// Every process, by pid as this test sees it, whose pid namespace is `ns`.
std::vector<pid_t> ProcessesIn(const std::string& ns) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (PidNamespaceOf(std::stoi(name)) == ns) pids.push_back(std::stoi(name));
  }
  return pids;
}

// One start line of a stand-in: when, and the rest without the pid.
struct StartLine {
  long long nanoseconds;
  std::string how;  // user id, working directory, environment digest, arguments
};

std::vector<StartLine> StartsOf(const std::string& name) {
  std::vector<StartLine> starts;
  std::ifstream file(Recording(name + ".starts"));
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    StartLine start;
    std::string pid;
    fields >> start.nanoseconds >> pid;
    std::getline(fields, start.how);
    starts.push_back(start);
  }
  return starts;
}

class StopRestartScenarioTest : public SupervisorScenarioTest {
 protected:
  // A supervisor the case started, and what it took to start it. Whatever a case started ends
  // with it, also half-way through a case that failed: the namespace's starter takes the namespace
  // along; a supervisor in the test's own group is killed, and the programs it held are let go.
  class Started {
   public:
    Started(Place place, const Strings& env) : m_place(place) {
      Strings command;
      switch (place) {
        case Place::FirstOfPidNamespace:
          command = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", KESTRYMGR_PATH};
          break;
        case Place::SessionLeaderBesideInit:
          // The namespace's init is a shell that waits for the supervisor and then stays, as the
          // sandbox's bubblewrap does, so that what is left in the namespace can be seen.
          command = {"/usr/bin/unshare",
                     "--pid",
                     "--fork",
                     "--mount-proc",
                     "--kill-child",
                     "/bin/sh",
                     "-c",
                     "setsid \"$0\"; echo $? > /run/record/supervisor.status; exec sleep 1000",
                     KESTRYMGR_PATH};
          break;
        case Place::InStartersGroup:
          command = {KESTRYMGR_PATH};
          break;
      }
      m_started = StartSupervisor(command, env);
      std::optional<pid_t> supervisor;
      EXPECT_TRUE(Eventually([&] { return (supervisor = SupervisorBelow(m_started)).has_value(); }));
      m_supervisor = supervisor.value_or(-1);
    }

    ~Started() {
      if (m_reaped && m_place != Place::SessionLeaderBesideInit) return;
      if (!m_reaped && m_place == Place::InStartersGroup) {
        WriteFile(Recording("release"), "");
        if (Exists(Recording("command.pid"))) kill(std::stoi(ReadFile(Recording("command.pid"))), SIGKILL);
      }
      kill(m_started, SIGKILL);
      WaitFor(m_started);
    }

    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // As this test sees it.
    pid_t Supervisor() const { return m_supervisor; }
    // The namespace's init, for the supervisor beside one.
    pid_t Init() const { return ChildrenOf(m_started).at(0); }

    // Waits for the supervisor's end; returns its wait status. A supervisor that does not end in
    // a minute fails the test.
    int WaitForEnd() {
      int status = -1;
      if (m_place != Place::SessionLeaderBesideInit) {
        m_reaped = Eventually([&] { return waitpid(m_started, &status, WNOHANG) == m_started; });
        EXPECT_TRUE(m_reaped) << "the supervisor did not end";
        return status;
      }
      const std::string statusFile = Recording("supervisor.status");
      m_reaped = Eventually([&] { return !ReadFile(statusFile).empty(); });
      EXPECT_TRUE(m_reaped) << "the supervisor did not end";
      return m_reaped ? std::stoi(ReadFile(statusFile)) << 8 : -1;  // as a wait status
    }

   private:
    Place m_place;
    pid_t m_started = -1;  // the supervisor, or the namespace's starter
    pid_t m_supervisor = -1;
    bool m_reaped = false;  // the supervisor has ended
  };

  // Clears what an earlier case of the same test left in the record folder.
  static void ForgetEarlierCases() {
    ASSERT_EQ(system("rm -f /run/record/*.pid /run/record/*.signals /run/record/*.status /run/record/*.hold "
                     "/run/record/*.daemon /run/record/*.ignore-term /run/record/release"),
              0);
  }

  // So that the rotation thread runs, and its stop is seen.
  static void GiveTheLogRotationItsFiles() {
    std::filesystem::create_directories("/mnt/kestry/log");
    std::filesystem::create_directories("/mnt/kestry/logrotate.d");
    std::filesystem::copy_file(KESTRY_LOGROTATE_CONFIG, "/mnt/kestry/logrotate.d/kestrymgr",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Which of the records that a running desktop leaves are there, for a failure's message.
  static std::string WhatRuns() {
    std::string present = "records present:";
    for (const auto& entry : std::filesystem::directory_iterator(c_record)) {
      present += " " + entry.path().filename().string();
    }
    return present;
  }

  static void HoldEveryProgram() {
    for (const char* program : c_programs) WriteFile(Recording(std::string(program) + ".hold"), "");
  }

  static bool EveryProgramRuns() {
    return std::all_of(std::begin(c_programs), std::end(c_programs),
                       [](const char* program) { return Exists(Recording(std::string(program) + ".pid")); });
  }

  static std::string Signals(const std::string& name) { return ReadFile(Recording(name + ".signals")); }
  // The pid that a stand-in wrote into the file `name`, as its namespace sees it.
  static std::string PidIn(const std::string& name) {
    return std::to_string(std::stoi(ReadFile(Recording(name))));
  }

  static bool Holds(const std::vector<logd::Record>& records, const std::string& text) {
    return std::any_of(records.begin(), records.end(),
                       [&text](const logd::Record& r) { return r.message.find(text) != std::string::npos; });
  }

  // Whether the supervisor of `records` said that it could not become the reaper of the desktop's
  // orphans (the first process of a namespace asks for nothing). qemu-user does not pass
  // PR_SET_CHILD_SUBREAPER on: there, what the programs leave behind goes to the first process of
  // the namespace, and a supervisor that is not that process neither ends it nor sees it end. A
  // case that finds so leaves out its checks of the orphans, and the test ends skipped once its
  // other checks are made (SkipWhereTheReaperWasRefused).
  bool ReaperRefused(const std::vector<logd::Record>& records) {
    if (!Holds(records, "prctl(PR_SET_CHILD_SUBREAPER) failed")) return false;
    m_reaperRefused = true;
    return true;
  }

  // Expects that each program of `names` noted one SIGTERM. A supervisor that could not become the
  // reaper does not wait for the programs below the shells it started: their notes may come after
  // its end, and are waited for then.
  static void ExpectOneTermNoted(std::initializer_list<const char*> names, bool reaperRefused) {
    for (const char* name : names) {
      if (reaperRefused) {
        EXPECT_TRUE(Eventually([name] { return Signals(name) == "TERM\n"; }))
            << name << ": " << Signals(name);
      } else {
        EXPECT_EQ(Signals(name), "TERM\n") << name;
      }
    }
  }

  // The last step of a test whose cases ask ReaperRefused.
  void SkipWhereTheReaperWasRefused() const {
    if (m_reaperRefused) {
      GTEST_SKIP() << "PR_SET_CHILD_SUBREAPER was refused (qemu-user does not pass it on): what becomes of "
                      "the orphans of a supervisor that is not the first process of its namespace was not "
                      "checked";
    }
  }

  // The index of the first record whose message ends with `text`, or the count when none does.
  static size_t IndexOf(const std::vector<logd::Record>& records, const std::string& text) {
    return std::find_if(records.begin(), records.end(),
                        [&text](const logd::Record& r) { return r.message.ends_with(text); }) -
           records.begin();
  }

 private:
  bool m_reaperRefused = false;  // a case found that the supervisor could not become the reaper
};

// Every program, the shell behind PulseAudio's start, a shell command still running and, in a
// pid namespace, the bus daemon get SIGTERM, after the guest services have
// stopped; every one is reaped and reported; the supervisor exits with status 0.
TEST_F(StopRestartScenarioTest, StopSignalEndsTheWholeDesktopAndExitsWithZero) {
  struct Case {
    Place place;
    int signal;
  };
  for (const Case& c :
       {Case{Place::FirstOfPidNamespace, SIGTERM}, Case{Place::SessionLeaderBesideInit, SIGTERM},
        Case{Place::InStartersGroup, SIGINT}}) {
    SCOPED_TRACE(NameOf(c.place));
    ForgetEarlierCases();
    QueuedRecords();
    HoldEveryProgram();
    // The bus daemon would outlive a supervisor started outside a namespace: it is left out there.
    const bool busDaemon = c.place != Place::InStartersGroup;
    if (busDaemon) WriteFile(Recording("dbus-launch.daemon"), "");
    GiveTheLogRotationItsFiles();
    // Another child of the test's, in its process group: not the desktop's.
    const pid_t bystander = fork();
    if (bystander == 0) {
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    const AtEnd endBystander([bystander] {
      kill(bystander, SIGKILL);
      WaitFor(bystander);
    });

    std::optional<std::string> reply;
    std::jthread client;  // ends after the supervisor, which ends its connection
    Started started(c.place, Base());
    client = std::jthread([&reply](std::stop_token stop) {
      // The socket's file is there a moment before the service listens on it.
      Eventually([&] { return stop.stop_requested() || (reply = RoundTrip(c_command)).has_value(); });
    });
    ASSERT_TRUE(Eventually([&] {
      return EveryProgramRuns() && Exists(Recording("command.pid")) &&
             (!busDaemon || Exists(Recording("bus-daemon.pid")));
    })) << WhatRuns();
    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(kill(started.Supervisor(), c.signal), 0);
    const int status = started.WaitForEnd();
    const Clock::duration took = Clock::now() - signalled;
    client.join();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(took, seconds(15));
    EXPECT_EQ(reply, "started\n");
    EXPECT_FALSE(Exists(ShellClient::c_defaultPath));
    const std::vector<logd::Record> records = QueuedRecords();
    const bool reaperRefused = ReaperRefused(records);
    ExpectOneTermNoted({"weston", "cupsd", "pulseaudio", "start_orca", "command"}, reaperRefused);
    const size_t stopping = IndexOf(records, "signal " + std::to_string(c.signal) + ": stopping the desktop");
    const size_t shellStopped = IndexOf(records, "ShellService: stopping");
    EXPECT_LT(IndexOf(records, "LogMonitor: monitoring thread started."), stopping);
    const size_t rotationStopped = IndexOf(records, "LogMonitor: monitoring stopped.");
    const size_t terminating = IndexOf(records, "SIGTERM to every process of the desktop");
    EXPECT_LT(stopping, shellStopped);
    EXPECT_LT(shellStopped, rotationStopped);
    EXPECT_LT(rotationStopped, terminating);
    ASSERT_LT(terminating, records.size());
    size_t reported = 0;
    for (size_t i = terminating; i < records.size(); ++i) {
      if (records[i].message.find(" terminated with signal 15, /usr/bin/sh -c ") != std::string::npos)
        ++reported;
    }
    EXPECT_EQ(reported, 4u);  // the four programs' shells
    EXPECT_TRUE(records.back().message.ends_with("every process of the desktop has ended"))
        << records.back().message;
    EXPECT_FALSE(Holds(records, "SIGKILL"));

    switch (c.place) {
      case Place::FirstOfPidNamespace:
      case Place::SessionLeaderBesideInit:
        if (reaperRefused) break;
        // The bus daemon, which left the supervisor's group and session and whose launcher has
        // ended, is the supervisor's all the same (its reaper wherever it runs): it ended too,
        // and the supervisor saw it end.
        EXPECT_EQ(Signals("bus-daemon"), "TERM\n");
        EXPECT_TRUE(Holds(records, "untracked pid " + PidIn("bus-daemon.pid") + " exited with status 0x0."));
        break;
      case Place::InStartersGroup:
        // The test and its other child share the supervisor's group, and are left alone; of the
        // desktop nothing is left.
        EXPECT_EQ(kill(bystander, 0), 0);
        if (reaperRefused) break;
        for (const char* name : {"weston", "cupsd", "pulseaudio", "start_orca", "command"}) {
          EXPECT_NE(kill(std::stoi(PidIn(std::string(name) + ".pid")), 0), 0) << name;
        }
        break;
    }
  }
  SkipWhereTheReaperWasRefused();
}

// A program that ignores SIGTERM gets SIGKILL once the grace period has passed; its shell, which
// does not, ends at once, and the program comes to the supervisor, which reaps it.
TEST_F(StopRestartScenarioTest, ProgramIgnoringTheStopIsKilledAfterTheGracePeriod) {
  for (const Place place : {Place::FirstOfPidNamespace, Place::SessionLeaderBesideInit}) {
    SCOPED_TRACE(NameOf(place));
    ForgetEarlierCases();
    QueuedRecords();
    HoldEveryProgram();
    WriteFile(Recording("weston.ignore-term"), "");
    Started started(place, Base());
    ASSERT_TRUE(Eventually(EveryProgramRuns)) << WhatRuns();
    const Clock::time_point signalled = Clock::now();
    ASSERT_EQ(kill(started.Supervisor(), SIGTERM), 0);
    const int status = started.WaitForEnd();
    const Clock::duration took = Clock::now() - signalled;

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GE(took, kestrymgr::ProcessMonitor::c_stopGrace);
    EXPECT_LT(took, seconds(30));
    EXPECT_FALSE(Exists(Recording("weston.signals")));
    const std::vector<logd::Record> records = QueuedRecords();
    const bool reaperRefused = ReaperRefused(records);
    ExpectOneTermNoted({"cupsd", "pulseaudio", "start_orca"}, reaperRefused);
    EXPECT_TRUE(Holds(records, "still running 10 s after SIGTERM: SIGKILL to every process of the desktop"));
    if (!reaperRefused) {
      EXPECT_TRUE(Holds(records, "untracked pid " + PidIn("weston.pid") + " exited with status 0x9."));
    }
    EXPECT_TRUE(records.back().message.ends_with("every process of the desktop has ended"));
  }
  SkipWhereTheReaperWasRefused();
}

// The records of the kept programs' starts, and whether every start of `name` was the same.
void ExpectSameStarts(const std::vector<StartLine>& starts, const char* name) {
  for (const StartLine& start : starts) EXPECT_EQ(start.how, starts.front().how) << name;
}

// A Weston that ends at once is started again after 1, 2, 4 and 8 s, the same way each time, and
// left ended after its fifth end, with one error record; the others are started once. Once none
// runs and none is to start, the loop ends as it always does.
TEST_F(StopRestartScenarioTest, KeptProgramStartsAgainAfterAGrowingPauseUntilItEndsTooOften) {
  Strings env = Base();
  env.push_back("KSTR_RESTART_SERVICES=weston");
  const int status = RunSupervisor({}, env);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);

  const std::vector<StartLine> starts = StartsOf("weston");
  ASSERT_EQ(starts.size(), 5u);
  ExpectSameStarts(starts, "weston");
  const int delays[] = {1, 2, 4, 8};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::chrono::nanoseconds gap(starts[i + 1].nanoseconds - starts[i].nanoseconds);
    EXPECT_GE(gap, seconds(delays[i]));
    EXPECT_LT(gap, seconds(delays[i] + 3));
  }
  for (const char* name : {"cupsd", "pulseaudio", "start_orca"}) EXPECT_EQ(StartsOf(name).size(), 1u) << name;

  const std::vector<logd::Record> records = QueuedRecords();
  for (const int delay : delays) {
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [delay](const logd::Record& r) {
      return r.priority == 4 && r.message.starts_with("Run:") &&
             r.message.find("weston started again after " + std::to_string(delay) + " s: pid ") !=
                 std::string::npos &&
             r.message.ends_with(c_westonCommand);
    })) << delay;
  }
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const logd::Record& r) {
                            return r.priority == 6 &&
                                   r.message.ends_with(std::string("weston ended 5 times within 60 s: not "
                                                                   "starting it again, ") +
                                                       c_westonCommand);
                          }),
            1);
  EXPECT_EQ(std::count_if(
                records.begin(), records.end(),
                [](const logd::Record& r) { return r.message.find(" started again ") != std::string::npos; }),
            4);
}

// "all" keeps the four running, each with its own command, account (CUPS as root) and environment.
TEST_F(StopRestartScenarioTest, AllKeepsEveryProgramRunning) {
  Strings env = Base();
  env.push_back("KSTR_RESTART_SERVICES=all");
  ASSERT_TRUE(WIFEXITED(RunSupervisor({}, env)));
  for (const char* name : c_programs) {
    SCOPED_TRACE(name);
    const std::vector<StartLine> starts = StartsOf(name);
    EXPECT_EQ(starts.size(), 5u);
    ExpectSameStarts(starts, name);
  }
  EXPECT_TRUE(StartsOf("cupsd").front().how.starts_with(" 0 /root "));
  EXPECT_TRUE(StartsOf("weston").front().how.starts_with(" 1500 /home/velmira "));
  EXPECT_EQ(StartsOf("dbus-launch").size(), 1u);
}

TEST_F(StopRestartScenarioTest, NothingStartsAgainUnlessTheSettingAsks) {
  for (const char* setting : {static_cast<const char*>(nullptr), "", "bogus"}) {
    SCOPED_TRACE(setting != nullptr ? setting : "unset");
    ASSERT_EQ(system("rm -f /run/record/*.starts"), 0);
    Strings env = Base();
    if (setting != nullptr) env.push_back(std::string("KSTR_RESTART_SERVICES=") + setting);
    const int status = RunSupervisor({}, env);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    for (const char* name : c_programs) EXPECT_EQ(StartsOf(name).size(), 1u) << name;
    const std::vector<logd::Record> records = QueuedRecords();
    EXPECT_FALSE(Holds(records, " started again "));
    EXPECT_EQ(Holds(records, "KSTR_RESTART_SERVICES names no desktop program \"bogus\""),
              setting != nullptr && std::string(setting) == "bogus");
  }
}

// A stop that comes while a kept program waits for its pause starts nothing again.
TEST_F(StopRestartScenarioTest, StopDropsTheStartsThatWait) {
  for (const char* name : {"cupsd", "pulseaudio", "start_orca"}) {
    WriteFile(Recording(std::string(name) + ".hold"), "");
  }
  Strings env = Base();
  env.push_back("KSTR_RESTART_SERVICES=weston");
  Started started(Place::InStartersGroup, env);
  ASSERT_TRUE(
      Eventually([] { return StartsOf("weston").size() == 2 && Exists(Recording("start_orca.pid")); }));
  ASSERT_EQ(kill(started.Supervisor(), SIGTERM), 0);
  const int status = started.WaitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The third start would have come 2 s after the second end.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(StartsOf("weston").size(), 2u);
  const std::vector<logd::Record> records = QueuedRecords();
  const size_t stopping = IndexOf(records, "signal 15: stopping the desktop");
  ASSERT_LT(stopping, records.size());
  for (size_t i = stopping; i < records.size(); ++i) {
    EXPECT_EQ(records[i].message.find(" started again "), std::string::npos) << records[i].message;
  }
}

// The inner pids of the processes in the namespace `ns` that are still there (zombies too).
std::vector<pid_t> StillThere(const std::string& ns, const std::vector<pid_t>& innerPids) {
  std::vector<pid_t> there;
  for (const pid_t pid : ProcessesIn(ns)) {
    const pid_t inner = InnerPid(pid);
    if (std::find(innerPids.begin(), innerPids.end(), inner) != innerPids.end()) there.push_back(inner);
  }
  return there;
}

// Starts `command` through the shell-command service, once it listens; returns the reply.
std::string Command(const std::string& command) {
  std::optional<std::string> reply;
  EXPECT_TRUE(Eventually([&] { return (reply = RoundTrip(command)).has_value(); }));
  return reply.value_or("");
}

// Background jobs that shell commands leave behind become the supervisor's when their shell ends;
// as the first process of the namespace it collects them when they end: none stays a zombie.
TEST_F(StopRestartScenarioTest, BackgroundJobsOfShellCommandsLeaveNoZombie) {
  HoldEveryProgram();
  Started started(Place::FirstOfPidNamespace, Base());
  ASSERT_TRUE(Eventually(EveryProgramRuns)) << WhatRuns();
  std::vector<pid_t> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(std::stoi(Command("sleep 1 >/dev/null 2>&1 & echo $!")));
  const std::string ns = PidNamespaceOf(started.Supervisor());
  EXPECT_TRUE(Eventually([&] { return StillThere(ns, jobs).empty(); }, seconds(30)));
  // The desktop runs on: the jobs did not end the loop, nor did their ends.
  EXPECT_EQ(kill(started.Supervisor(), 0), 0);
  ASSERT_EQ(kill(started.Supervisor(), SIGTERM), 0);
  const int status = started.WaitForEnd();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<logd::Record> records = QueuedRecords();
  for (const pid_t job : jobs) {
    EXPECT_TRUE(Holds(records, "untracked pid " + std::to_string(job) + " exited with status 0x0.")) << job;
  }
}

// A job that a shell command left running in the background, whose shell has ended, is still a
// process of the desktop: the stop ends it, wherever the supervisor runs.
TEST_F(StopRestartScenarioTest, StopEndsADetachedJobOfAShellCommand) {
  for (const Place place : {Place::SessionLeaderBesideInit, Place::FirstOfPidNamespace}) {
    SCOPED_TRACE(NameOf(place));
    ForgetEarlierCases();
    HoldEveryProgram();
    Started started(place, Base());
    ASSERT_TRUE(Eventually(EveryProgramRuns)) << WhatRuns();
    const pid_t job = std::stoi(Command("sleep 200 >/dev/null 2>&1 & echo $!"));
    const std::string ns = PidNamespaceOf(started.Supervisor());
    ASSERT_EQ(StillThere(ns, {job}), std::vector<pid_t>{job});
    ASSERT_EQ(kill(started.Supervisor(), SIGTERM), 0);
    const int status = started.WaitForEnd();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<logd::Record> records = QueuedRecords();
    if (ReaperRefused(records)) continue;
    // The namespace outlives a supervisor beside its init.
    if (place == Place::SessionLeaderBesideInit) {
      EXPECT_TRUE(StillThere(ns, {job}).empty());
    }
    EXPECT_TRUE(Holds(records, "untracked pid " + std::to_string(job) + " exited with status 0xf."));
  }
  SkipWhereTheReaperWasRefused();
}

// A kept program whose shell cannot find it would fail the same way at every start: it is not
// started again, one error record says why, and the loop ends as it does once nothing runs.
TEST_F(StopRestartScenarioTest, MissingProgramIsNotStartedAgain) {
  kestry::testing::RemoveEntry("/usr/bin/weston");
  Strings env = Base();
  env.push_back("KSTR_RESTART_SERVICES=weston");
  const int status = RunSupervisor({}, env);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const std::vector<logd::Record> records = QueuedRecords();
  // Other error records of the run (the log rotation's missing files) are not Weston's.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const logd::Record& r) {
                            return r.priority == 6 && r.message.find("weston") != std::string::npos;
                          }),
            1);
  EXPECT_TRUE(
      Holds(records, std::string("weston: its shell could not run the command (status 127): not starting "
                                 "it again, ") +
                         c_westonCommand));
  EXPECT_FALSE(Holds(records, " started again "));
}

// The session user stops a child of the supervisor between its account switch and its exec,
// while a kept program's start is due: the supervisor goes on all the same (where its starts
// wait for the exec, the stopped child is ended at once), and a stop ends it, the stopped child
// included, in its usual time.
TEST_F(StopRestartScenarioTest, ChildStoppedByTheSessionUserDuringItsStartHoldsNothingUp) {
  for (const char* name : {"cupsd", "pulseaudio", "start_orca"}) {
    WriteFile(Recording(std::string(name) + ".hold"), "");
  }
  Strings env = Base();
  env.push_back("KSTR_RESTART_SERVICES=weston");
  Started started(Place::InStartersGroup, env);
  // The tracer is a program of the machine's own (see start_stopper.cpp).
  const std::string supervisor = std::to_string(started.Supervisor());
  const pid_t tracer = fork();
  if (tracer == 0) {
    execl(KESTRY_START_STOPPER_PATH, KESTRY_START_STOPPER_PATH, supervisor.c_str(), c_record,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const AtEnd endTracer([tracer] {
    kill(tracer, SIGKILL);
    WaitFor(tracer);
  });
  // Weston ends at once and is started again a second later: the child caught is that start.
  ASSERT_TRUE(Eventually([] { return Exists(Recording("start_orca.pid")) && !StartsOf("weston").empty(); }));
  WriteFile(Recording("arm"), "");
  ASSERT_TRUE(Eventually([] { return !ReadFile(Recording("held")).empty(); }));
  const pid_t held = std::stoi(ReadFile(Recording("held")));

  const Clock::time_point signalled = Clock::now();
  ASSERT_EQ(kill(started.Supervisor(), SIGTERM), 0);
  const int status = started.WaitForEnd();
  EXPECT_LT(Clock::now() - signalled, seconds(15));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ended by the stop and reported. How depends on the build: a sanitizer's runtime holds a
  // caught signal back until the child's next call it watches, which may be past the exec.
  EXPECT_TRUE(Holds(QueuedRecords(), ": pid " + std::to_string(held) + " ")) << held;
}

}  // namespace
