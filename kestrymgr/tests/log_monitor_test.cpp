/*
 * Checks the monitor that runs logrotate as the session user, from its start through one rotation
 * to its stop. The fixture lays out a fresh /mnt/kestry on a tmpfs, and a test may cover the real
 * logrotate with a script of its own. The tests follow the monitor's thread through its log: the
 * Expect helpers take records off one queue in arrival order, so they must be called in the order
 * the monitor logs. Taking a record also synchronizes, since it shows how far the thread has come
 * before the test goes on to stop it or read files.
 */
#include "log_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_mount_ns.h"
#include "process_monitor.h"
#include "process_state.h"
#include "session_account_fixture.h"

namespace {

using kestry::testing::HasZombie;
using kestry::testing::ThreadCount;
using kestry::testing::ThreadsSettleAt;
using kestrymgr::LogMonitor;

constexpr const char* c_logDir = "/mnt/kestry/log";
constexpr const char* c_configDir = "/mnt/kestry/logrotate.d";
constexpr const char* c_config = "/mnt/kestry/logrotate.d/kestrymgr";
constexpr const char* c_state = "/mnt/kestry/logrotate.d/status";
constexpr const char* c_logrotate = "/usr/sbin/logrotate";
// The command as the run report prints it, with a blank after each argument, so the one at the end
// belongs to the expected text.
constexpr const char* c_rotateCommand =
    "/usr/sbin/logrotate /mnt/kestry/logrotate.d/kestrymgr -s /mnt/kestry/logrotate.d/status ";

// A file that cannot be opened also yields an empty string, so a test that means "absent" has to
// ask for existence separately.
std::string Contents(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The guest's shared directory as the sandbox image provides it: the log directory and the
// rotation configuration, the directories the session user's own.
class LogMonitorTest : public SessionAccountTest {
 protected:
  // The tmpfs has to be mounted before the directories are made, or it would hide them. The
  // session user owns both directories because logrotate, running as that user, creates the
  // rotated log in one and its state file in the other.
  void SetUp() override {
    SessionAccountTest::SetUp();
    kestry::testing::MountTmpfs("/mnt/kestry");
    for (const char* dir : {c_logDir, c_configDir}) {
      ASSERT_EQ(mkdir(dir, 0755), 0);
      ASSERT_EQ(chown(dir, c_velmiraId, c_velmiraId), 0);
    }
    std::filesystem::copy_file(KESTRY_LOGROTATE_CONFIG, c_config);
    // The copy belongs to root, so the session user reads it through the bits for others.
    ASSERT_EQ(chmod(c_config, 0644), 0);
  }

  // Puts a shell script in the place of logrotate.
  static void FakeLogrotate(const std::string& script) {
    // The temporary stream closes at the end of this statement. The script is thus complete, and
    // no longer open for writing, when the monitor executes it; Linux refuses to execute a file
    // that is open for writing.
    std::ofstream("/tmp/fake-logrotate") << "#!/bin/sh\n" << script << "\n";
    ASSERT_EQ(chmod("/tmp/fake-logrotate", 0755), 0);
    kestry::testing::BindMount("/tmp/fake-logrotate", c_logrotate);
  }

  // The report of one run, up to its process id.
  void ExpectRunReport(const std::string& outcome, const std::string& commandLine) {
    // Takes exactly one record. The process id is not known here, so the text is matched from both
    // ends around it.
    const logd::Record report = NextRecord();
    EXPECT_TRUE(report.message.starts_with("ExecuteShellCommand:")) << report.message;
    EXPECT_EQ(report.priority, 4);
    const std::string text = Text(report);
    EXPECT_TRUE(text.starts_with("LogMonitor: pid:")) << text;
    EXPECT_TRUE(text.ends_with(" exited with " + outcome + ", " + commandLine)) << text;
  }

  void ExpectStarted() {
    const logd::Record started = NextRecord();
    EXPECT_TRUE(started.message.starts_with("LogMonitorThread:")) << started.message;
    EXPECT_EQ(Text(started), "LogMonitor: monitoring thread started.");
  }

  // A successful rotation logs two records, the run's report and then the success line; a failed
  // one logs the first alone.
  void ExpectRotated() {
    ExpectRunReport("success", c_rotateCommand);
    const logd::Record success = NextRecord();
    EXPECT_TRUE(success.message.starts_with("HandleLogRotate:")) << success.message;
    EXPECT_EQ(Text(success), std::string("LogMonitor: logrotate success with config: ") + c_config);
  }

  void ExpectStopped() {
    const logd::Record stopped = NextRecord();
    EXPECT_TRUE(stopped.message.starts_with("Stop:")) << stopped.message;
    EXPECT_EQ(Text(stopped), "LogMonitor: monitoring stopped.");
  }
};

TEST_F(LogMonitorTest, RotatesTheGuestLogsAsTheSessionUser) {
  const std::string stderrLog = std::string(c_logDir) + "/stderr.log";
  const std::string wlog = std::string(c_logDir) + "/wlog.log";
  std::string big;
  // Numbered lines make the content differ throughout, so the comparison with the rotated copy
  // would show a lost or repeated part. The loop stops at the first line that reaches 2 MiB (2 <<
  // 20 = 2097152 bytes).
  for (int line = 0; big.size() < (2u << 20); ++line) big += "line " + std::to_string(line) + "\n";
  std::ofstream(stderrLog) << big;
  std::ofstream(wlog) << "small\n";
  // The test writes the logs as root; the session user must own them for its logrotate to truncate
  // them.
  for (const std::string& log : {stderrLog, wlog}) ASSERT_EQ(chown(log.c_str(), c_velmiraId, c_velmiraId), 0);
  // A writer that keeps the file open, as the supervisor keeps its standard error.
  const int writer = open(stderrLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  LogMonitor monitor("velmira");
  ASSERT_EQ(monitor.Start(), 0);
  ExpectStarted();
  // Waits for the success record, so logrotate has ended before the files are compared below.
  ExpectRotated();
  monitor.Stop();
  ExpectStopped();

  EXPECT_EQ(Contents(stderrLog + ".1"), big);
  EXPECT_EQ(Contents(stderrLog), "");
  // The descriptor was opened before the rotation. The log was emptied in place rather than
  // renamed, so these six bytes reach the live file, and O_APPEND puts them at its new end, offset
  // 0.
  ASSERT_EQ(write(writer, "after\n", 6), 6);
  close(writer);
  EXPECT_EQ(Contents(stderrLog), "after\n");  // the writer goes on in the live file
  EXPECT_EQ(Contents(wlog), "small\n");       // below the size limit
  EXPECT_FALSE(std::filesystem::exists(wlog + ".1"));
  struct stat state {};
  ASSERT_EQ(stat(c_state, &state), 0);
  // The state file is created by the run itself, so its owner shows which account logrotate ran
  // as.
  EXPECT_EQ(state.st_uid, c_velmiraId);
  EXPECT_NE(Contents(c_state).find("\"/mnt/kestry/log/stderr.log\""), std::string::npos) << Contents(c_state);
}

TEST_F(LogMonitorTest, StartFailsWithoutItsPrerequisitesAndLeavesNoThread) {
  struct Case {
    const char* missing;
    std::function<void()> remove;
  };
  // Each case takes one more prerequisite away, the earlier checks failing last.
  const Case cases[] = {
      {"configuration", [] { ASSERT_EQ(unlink(c_config), 0); }},
      {"log directory", [] { ASSERT_EQ(rmdir(c_logDir), 0); }},
      {"logrotate", [] { kestry::testing::MountTmpfs("/usr/sbin"); }},
  };
  const size_t threads = ThreadCount();
  LogMonitor monitor("velmira");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    c.remove();
    // Cleared in each round, or the ENOENT left by the round before could pass for this one's.
    errno = 0;
    EXPECT_EQ(monitor.Start(), -1);
    EXPECT_EQ(errno, ENOENT);
    const logd::Record failure = NextRecord();
    EXPECT_EQ(failure.priority, 7);
    EXPECT_NE(failure.message.find(std::string("Exception: ") + std::strerror(ENOENT) + " @"),
              std::string::npos)
        << failure.message;
    EXPECT_TRUE(failure.message.ends_with(" (Start)\n")) << failure.message;
    // Stop's record follows a failed start too, and has to be taken here or the next round would
    // read it as its failure.
    ExpectStopped();
    EXPECT_TRUE(ThreadsSettleAt(threads));
  }
  EXPECT_TRUE(QueuedRecords().empty());
}

TEST_F(LogMonitorTest, ReportsEachRunAsSuccessOrFail) {
  struct Case {
    std::vector<const char*> list;
    bool success;
    std::string commandLine;
  };
  // Each list ends with a null pointer, as the exec functions require; the reported command line
  // leaves it out. Death by a signal counts as a failure, just like a nonzero exit status.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0", nullptr}, true, "/bin/sh -c exit 0 "},
      {{"/bin/sh", "-c", "exit 1", nullptr}, false, "/bin/sh -c exit 1 "},
      {{"/bin/sh", "-c", "kill -9 $$", nullptr}, false, "/bin/sh -c kill -9 $$ "},
      // As the session user, with its groups, in its home, and searched along PATH.
      {{"sh", "-c", "test \"$(id -u) $(id -G) $(pwd)\" = '1234 1234 2001 2002 /tmp/home/velmira'", nullptr},
       true,
       "sh -c test \"$(id -u) $(id -G) $(pwd)\" = '1234 1234 2001 2002 /tmp/home/velmira' "},
  };
  // Never started: a run is made in the calling thread and its report is queued when the call
  // returns.
  LogMonitor monitor("velmira");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(monitor.ExecuteShellCommand(std::vector<const char*>(c.list)), c.success);
    ExpectRunReport(c.success ? "success" : "fail", c.commandLine);
  }
  // A program that cannot be run fails its start, which the monitor says once.
  EXPECT_FALSE(monitor.ExecuteShellCommand({"/nonexistent/program", nullptr}));
  const logd::Record failure = NextRecord();
  EXPECT_EQ(failure.priority, 6);
  EXPECT_EQ(Text(failure),
            std::string("LogMonitor: could not start: execvpe failed: ") + std::strerror(ENOENT));
  ExpectRunReport("fail", "/nonexistent/program ");
  EXPECT_FALSE(HasZombie());
}

TEST_F(LogMonitorTest, FailedRotationIsReportedAsFailOnly) {
  FakeLogrotate("exit 1");
  LogMonitor monitor("velmira");
  ASSERT_EQ(monitor.Start(), 0);
  ExpectStarted();
  ExpectRunReport("fail", c_rotateCommand);
  monitor.Stop();
  // The stop record comes right after the failed run's report, so no success line was logged
  // between them.
  ExpectStopped();
  EXPECT_TRUE(QueuedRecords().empty());
}

TEST_F(LogMonitorTest, StopsWhileAsleepAndStartsAgain) {
  FakeLogrotate("exit 0");
  const size_t threads = ThreadCount();
  LogMonitor monitor("velmira");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(monitor.Start(), 0);
    ExpectStarted();
    ExpectRotated();
    monitor.Stop();  // the thread sleeps now, for 300 seconds
    ExpectStopped();
    EXPECT_TRUE(ThreadsSettleAt(threads));
  }
  // Stopping a monitor that is already stopped is allowed and logs the same record again.
  monitor.Stop();
  ExpectStopped();
  EXPECT_TRUE(QueuedRecords().empty());
  EXPECT_FALSE(HasZombie());
}

TEST_F(LogMonitorTest, StopsWhileWaitingForLogrotateAndLeavesItRunning) {
  ASSERT_EQ(mkfifo("/tmp/started", 0666), 0);
  // mkfifo's mode is cut by the umask (022 would leave 0644), and the session user must be able to
  // write here.
  ASSERT_EQ(chmod("/tmp/started", 0666), 0);
  // exec keeps the shell's process id, so the number written to the pipe is also that of the
  // sleep.
  FakeLogrotate("echo $$ > /tmp/started; exec sleep 1000");
  const size_t threads = ThreadCount();
  LogMonitor monitor("velmira");
  ASSERT_EQ(monitor.Start(), 0);
  ExpectStarted();
  pid_t logrotate = 0;
  std::ifstream("/tmp/started") >> logrotate;  // opens once the fake has started
  ASSERT_GT(logrotate, 0);

  monitor.Stop();
  ExpectStopped();
  EXPECT_TRUE(ThreadsSettleAt(threads));
  // Left to run, in its own group, out of the supervision loop's way.
  EXPECT_EQ(kill(logrotate, 0), 0);
  EXPECT_EQ(getpgid(logrotate), logrotate);
  ASSERT_EQ(kill(logrotate, SIGKILL), 0);
  int status = 0;
  // The monitor runs in the test's process, so logrotate is the test's child. That waitpid still
  // gets it shows the monitor had not collected it, and leaves no zombie behind.
  EXPECT_EQ(waitpid(logrotate, &status, 0), logrotate);
}

// The supervision loop collects every ended child of the supervisor's process group, from any
// thread: logrotate's status must stay the monitor's, and the loop must not report it.
TEST_F(LogMonitorTest, RunsStayOutOfTheSupervisionLoop) {
  kestrymgr::ProcessMonitor processes("velmira");
  LogMonitor monitor("velmira");
  // This child keeps the loop busy: Run returns once no child is left, so the loop lasts until the
  // thread below creates the file.
  processes.LaunchProcess({"/bin/sh", "-c", "while [ ! -e /tmp/runs-done ]; do sleep 0.05; done"}, {}, {});
  std::vector<bool> results(20);
  std::thread runs([&] {
    // Field 5 of the stat line is the process group, and $$ inside $( ) is still the outer shell's
    // id. A shell 500 in group 500 passes; in group 400 it fails.
    for (size_t i = 0; i < results.size(); ++i) {
      // Succeeds only in a process group of its own.
      results[i] = monitor.ExecuteShellCommand(
          {"/bin/sh", "-c", "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$", nullptr});
    }
    std::ofstream("/tmp/runs-done").close();
  });
  EXPECT_EQ(processes.Run(), -1);
  // The results are read only after the join, as the thread writes them without a lock.
  runs.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i]) << i;
  for (const logd::Record& record : QueuedRecords()) {
    // "untracked" is how the loop reports a child it collected but did not launch, which a
    // logrotate run in its group would be.
    EXPECT_EQ(record.message.find("untracked"), std::string::npos) << record.message;
  }
}

}  // namespace
