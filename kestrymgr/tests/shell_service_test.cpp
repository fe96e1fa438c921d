#include "shell_service.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_print.h"
#include "private_mount_ns.h"
#include "process_monitor.h"
#include "process_state.h"
#include "session_account_fixture.h"
#include "shell_client.h"

namespace {

using kestry::testing::HasZombie;
using kestry::testing::OpenDescriptors;
using kestry::testing::ThreadCount;
using kestry::testing::ThreadsSettleAt;
using kestrymgr::ShellService;

constexpr const char* c_socketPath = "/tmp/rshell.sock";
// A drop time short enough for a test, long enough that a working client is never dropped.
constexpr int c_shortDropMillis = 1000;

// Makes the kernel refuse pidfd_open to the calling thread and to the threads and processes it
// starts from now on, as kernels before 5.3 do. False where no filter can be set (an emulator).
bool RefusePidfdOpen() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether this process has a descriptor open on `target` ("pipe:[1234]").
bool HoldsDescriptorOf(const std::string& target) {
  for (const std::string& fd : OpenDescriptors()) {
    char link[64] = {};
    if (readlink(("/proc/self/fd/" + fd).c_str(), link, sizeof link - 1) > 0 && link == target) return true;
  }
  return false;
}

// A command that the service was to leave running: ended and collected by the test.
struct LeftRunning {
  pid_t pid;
  void End() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) static_cast<void>(waitpid(pid, nullptr, 0));
    pid = 0;
  }
  ~LeftRunning() { End(); }
};

// The two ways the service can learn that a command has ended: a pidfd, and without one.
struct ExitWatch {
  const char* name;
  bool pidfd;
};
constexpr ExitWatch c_exitWatches[] = {{"with pidfd", true}, {"without pidfd", false}};

class ShellServiceTest : public SessionAccountTest {
 protected:
  static const passwd* Account(const char* name) { return getpwnam(name); }

  // The pid in a record "... pid=<pid>, ..." or "... pid=<pid>".
  static pid_t PidIn(const logd::Record& record) {
    return std::stoi(record.message.substr(record.message.find("pid=") + 4));
  }

  static std::set<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
  }

  // Starts `service`, its thread refused pidfds when `watch` says so; false, with a note, when that
  // cannot be arranged here. The filter stays with the starting thread, which ends at once.
  static bool Start(ShellService& service, const ExitWatch& watch) {
    if (watch.pidfd) {
      service.Start();
      return true;
    }
    bool refused = false;
    std::thread([&] {
      refused = RefusePidfdOpen();
      if (refused) service.Start();
    }).join();
    if (!refused) std::printf("%s: cannot refuse pidfds here, not covered\n", watch.name);
    return refused;
  }
};

TEST_F(ShellServiceTest, ListensOnAnOpenSocketAndStartsAgainAfterStop) {
  ShellService service(c_socketPath, Account("velmira"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    service.Start();
    const logd::Record listening = NextRecord();
    EXPECT_TRUE(listening.message.starts_with("Start:")) << listening.message;
    EXPECT_EQ(listening.priority, 4);
    EXPECT_EQ(Text(listening), "ShellService: listening on /tmp/rshell.sock");
    EXPECT_EQ(Text(NextRecord()), "ShellService: thread started for user velmira (uid=1234)");
    struct stat status {};
    ASSERT_EQ(stat(c_socketPath, &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0777u);

    EXPECT_EQ(RoundTrip("echo hi\n"), "hi\n");
    const logd::Record accepted = NextRecord();
    EXPECT_TRUE(accepted.message.starts_with("Run:")) << accepted.message;
    EXPECT_TRUE(Text(accepted).starts_with("ShellService: connection accepted, fd=")) << accepted.message;
    const logd::Record executing = NextRecord();
    EXPECT_TRUE(executing.message.starts_with("HandleConnection:")) << executing.message;
    EXPECT_EQ(Text(executing), "ShellService: executing as velmira: echo hi");
    const logd::Record completed = NextRecord();
    EXPECT_EQ(Text(completed),
              "ShellService: command completed, pid=" + std::to_string(PidIn(completed)) + ", status=0x0");

    service.Stop();
    const logd::Record stopping = NextRecord();
    EXPECT_TRUE(stopping.message.starts_with("Stop:")) << stopping.message;
    EXPECT_EQ(Text(stopping), "ShellService: stopping");
    EXPECT_NE(access(c_socketPath, F_OK), 0);
  }
}

TEST_F(ShellServiceTest, AnswersEachRequestAsTheProtocolSays) {
  struct Case {
    std::string request;
    std::string reply;
    std::string record;  // a record of the connection holds this
  };
  const Case cases[] = {
      {"echo hi\n", "hi\n", "executing as velmira: echo hi"},
      {"echo out; echo err >&2; echo out2\r\n", "out\nerr\nout2\n", "status=0x0"},
      {"echo before; exit 3", "before\n", "status=0x300"},
      {"\r\n\n\r", "", "ShellService: empty command, fd="},
      // The command ends at the first NUL byte; the output passes NUL bytes on unchanged.
      {std::string("echo a\0echo b\n", 14), "a\n", "executing as velmira: echo a"},
      {"printf 'x\\000y\\n'", std::string("x\0y\n", 4), "status=0x0"},
      // A line longer than the service's buffer arrives whole.
      {"printf '%9000s\\n' '' | tr ' ' a", std::string(9000, 'a') + "\n", "status=0x0"},
      // A request longer than one receive is cut to its first 4095 bytes: "echo " and 4090 b.
      {"echo " + std::string(6000, 'b') + "\n", std::string(4090, 'b') + "\n", "status=0x0"},
  };
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(RoundTrip(c.request), c.reply);
    EXPECT_NE(RecordContaining(c.record).message, "");
  }
  // A client that leaves without a word gets nothing.
  ShellClient leaving;
  leaving.ShutdownSending();
  EXPECT_EQ(leaving.ReadToEnd(), "");
  EXPECT_TRUE(RecordContaining("ShellService: recv failed or EOF").message.ends_with(", n=0"));
}

TEST_F(ShellServiceTest, RunsCommandsAsTheAccountWithItsGroupsInItsHome) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* account;  // null: no account
    std::string uid;
    std::set<std::string> groups;
    std::string dir;
  };
  const Case cases[] = {
      {"velmira", "1234", {"1234", "2001", "2002"}, c_velmiraHome},
      {nullptr, "0", {"0"}, "/"},
      // A home that does not exist leaves the command where the supervisor is.
      {"ghost", "1300", {"1300", "2002"}, cwd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account != nullptr ? c.account : "no account");
    ShellService service(c_socketPath, c.account != nullptr ? Account(c.account) : nullptr);
    service.Start();
    const std::optional<std::string> reply = RoundTrip("id -u; echo; id -G; pwd");
    ASSERT_TRUE(reply.has_value());
    std::istringstream lines(*reply);
    std::string uid, empty, groups, dir;
    std::getline(lines, uid);
    std::getline(lines, empty);
    std::getline(lines, groups);
    std::getline(lines, dir);
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(Words(groups), c.groups);
    EXPECT_EQ(dir, c.dir);
  }
}

TEST_F(ShellServiceTest, OutputArrivesAsWrittenAndTheNextClientWaitsItsTurn) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  ShellClient first;
  ASSERT_TRUE(first.Send("echo first; while [ ! -e /tmp/go ]; do sleep 0.05; done; echo second\n"));
  EXPECT_EQ(first.ReadUntil("first\n"), "first\n");

  ShellClient next;
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.Send("echo next\n"));
  EXPECT_EQ(next.ReadToEnd(std::chrono::milliseconds(300)), std::nullopt);  // still in the backlog

  std::ofstream("/tmp/go").close();
  EXPECT_EQ(first.ReadToEnd(), "first\nsecond\n");
  EXPECT_EQ(next.ReadToEnd(), "next\n");
}

TEST_F(ShellServiceTest, AnswersAStandardClient) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  // socat waits up to -t seconds for the reply once it has sent what it read.
  FILE* socat = popen("printf 'echo via socat; id -un' | socat -t 60 - UNIX-CONNECT:/tmp/rshell.sock", "r");
  ASSERT_NE(socat, nullptr);
  std::string reply;
  char chunk[256];
  while (size_t count = fread(chunk, 1, sizeof chunk, socat)) reply.append(chunk, count);
  EXPECT_EQ(pclose(socat), 0);
  EXPECT_EQ(reply, "via socat\nvelmira\n");
}

// Whether the process `pid` has ended: gone, or a zombie that its reaper has yet to collect.
bool Ended(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const size_t name = stat.rfind(')');
  return name == std::string::npos || stat.compare(name, 3, ") Z") == 0;
}

// A client that hangs up ends its command's group, the jobs that the command left behind with
// it, and the next client is served at once; a command whose shell has ended and whose output has
// ended is left alone, background jobs and all.
TEST_F(ShellServiceTest, ClientThatHangsUpEndsItsCommandAndTheNextIsServed) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  const std::optional<std::string> detached = RoundTrip("sleep 300 >/dev/null 2>&1 & echo $!");
  ASSERT_TRUE(detached.has_value());
  const pid_t detachedJob = std::stoi(*detached);
  {
    ShellClient client;
    ASSERT_TRUE(client.Send("sleep 30 & echo $!; sleep 30"));
    const std::optional<std::string> job = client.ReadUntil("\n");
    ASSERT_TRUE(job.has_value());
    const pid_t jobPid = std::stoi(*job);
    client.Close();
    const auto hungUp = std::chrono::steady_clock::now();
    EXPECT_EQ(RoundTrip("echo hi"), "hi\n");
    EXPECT_LT(std::chrono::steady_clock::now() - hungUp, std::chrono::seconds(3));
    // Its job ended with the command: the group's SIGTERM reached it. Its reaper, outside the
    // test, may not have collected it yet.
    EXPECT_TRUE(Ended(jobPid));
    EXPECT_TRUE(RecordContaining("client gone, ending the command").message.size() > 0);
  }
  EXPECT_FALSE(Ended(detachedJob));
  kill(detachedJob, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(detachedJob, &status, 0), -1);  // not this test's child: the command's
}

// A job of a hung-up client's command that shrugs off the SIGTERM does not outlive the grace
// period, even once its shell has gone: the group's SIGKILL reaches it.
TEST_F(ShellServiceTest, HungUpCommandsJobThatIgnoresTheStopIsKilled) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  ShellClient client;
  // The job says its pid once it ignores SIGTERM.
  ASSERT_TRUE(client.Send("sh -c 'trap \"\" TERM; echo $$; exec sleep 300' & sleep 300"));
  const std::optional<std::string> job = client.ReadUntil("\n");
  ASSERT_TRUE(job.has_value());
  const pid_t jobPid = std::stoi(*job);
  client.Close();
  EXPECT_EQ(RoundTrip("echo hi"), "hi\n");
  EXPECT_TRUE(Ended(jobPid));
  EXPECT_TRUE(RecordContaining("command's group still running").message.size() > 0);
}

// The supervision loop collects every ended child of the supervisor's process group, from any
// thread. A command's status is the service's alone: the loop must neither take it (the service
// would log a made-up status) nor report the command as a stranger.
TEST_F(ShellServiceTest, CommandStatusStaysTheServicesWhileTheSupervisionLoopRuns) {
  kestrymgr::ProcessMonitor monitor("velmira");
  ShellService service(c_socketPath, &monitor.GetUserInfo());
  service.Start();
  // A tracked child keeps the loop waiting until the client is done.
  const int tracked = monitor.LaunchProcess(
      {"/bin/sh", "-c", "while [ ! -e /tmp/clients-done ]; do sleep 0.05; done"}, {}, {});
  std::vector<std::optional<std::string>> replies(5);
  std::thread clients([&] {
    for (std::optional<std::string>& reply : replies) reply = RoundTrip("echo ran; exit 3");
    std::ofstream("/tmp/clients-done").close();
  });
  errno = 0;
  EXPECT_EQ(monitor.Run(), -1);
  EXPECT_EQ(errno, ECHILD);
  clients.join();
  service.Stop();

  for (const std::optional<std::string>& reply : replies) EXPECT_EQ(reply, "ran\n");
  int completed = 0;
  for (const logd::Record& record : QueuedRecords()) {
    EXPECT_EQ(record.message.find("untracked"), std::string::npos) << record.message;
    if (record.message.find("command completed") != std::string::npos) {
      ++completed;
      EXPECT_TRUE(record.message.ends_with(", status=0x300")) << record.message;
    }
    if (record.message.find("pid " + std::to_string(tracked) + " ") != std::string::npos) {
      EXPECT_TRUE(
          record.message.ends_with(" exited with status 0, /bin/sh -c while [ ! -e /tmp/clients-done ]; "
                                   "do sleep 0.05; done "))
          << record.message;
    }
  }
  EXPECT_EQ(completed, 5);
}

TEST_F(ShellServiceTest, KeepsServingThroughHostileClientsAndLeavesNothingBehind) {
  LOG_PRINT(5, "the log client's socket is open before the descriptors are counted");
  const std::set<std::string> descriptors = OpenDescriptors();
  const size_t threads = ThreadCount();
  {
    ShellService service(c_socketPath, Account("velmira"));
    service.Start();

    // A silent client holds the service until its time-out, and no longer: the next is served.
    ShellClient silent;
    ASSERT_TRUE(silent.connected());
    EXPECT_EQ(RoundTrip("echo after the silent one\n"), "after the silent one\n");
    EXPECT_EQ(silent.ReadToEnd(), "");
    EXPECT_NE(RecordContaining("ShellService: no command within 5000 ms, fd=").message, "");

    // One that leaves while its command still writes: the command ends on the closed pipe.
    {
      ShellClient leaving;
      ASSERT_TRUE(leaving.Send("yes\n"));
      ASSERT_TRUE(leaving.ReadUntil("y\ny\ny\n").has_value());
    }
    RecordContaining("executing as velmira: yes");
    const logd::Record yes = RecordContaining("command completed");
    EXPECT_FALSE(yes.message.ends_with("status=0x0")) << yes.message;

    // One that leaves before it sends.
    ShellClient early;
    early.Close();
    EXPECT_TRUE(RecordContaining("recv failed or EOF").message.ends_with(", n=0"));

    // An oversized one. The service takes the first 4095 bytes and may have answered and closed
    // before the client has sent the rest, whose sending then fails.
    ShellClient oversized;
    static_cast<void>(oversized.Send("echo " + std::string(100000, 'c')));
    EXPECT_EQ(oversized.ReadToEnd(), std::string(4090, 'c') + "\n");

    // A hundred at once: each gets its own answer.
    std::vector<std::optional<std::string>> replies(100);
    std::vector<std::thread> crowd;
    for (size_t i = 0; i < replies.size(); ++i) {
      crowd.emplace_back([&replies, i] { replies[i] = RoundTrip("echo " + std::to_string(i)); });
    }
    for (std::thread& client : crowd) client.join();
    for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i], std::to_string(i) + "\n");

    EXPECT_EQ(RoundTrip("echo still serving"), "still serving\n");
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_FALSE(HasZombie());
  EXPECT_TRUE(ThreadsSettleAt(threads));
  EXPECT_NE(access(c_socketPath, F_OK), 0);
}

TEST_F(ShellServiceTest, DropsAClientThatTakesNoOutputAndTheCommandEndsOnTheBrokenPipe) {
  LOG_PRINT(5, "the log client's socket is open before the descriptors are counted");
  const std::set<std::string> descriptors = OpenDescriptors();
  for (const ExitWatch& watch : c_exitWatches) {
    SCOPED_TRACE(watch.name);
    {
      ShellService service(c_socketPath, Account("velmira"), c_shortDropMillis);
      if (!Start(service, watch)) continue;
      ShellClient stalled;
      ASSERT_TRUE(stalled.Send("echo $$; exec yes"));
      const std::optional<std::string> first = stalled.ReadUntil("\n");
      ASSERT_TRUE(first.has_value());
      const pid_t yes = std::stoi(*first);
      // From here on the client reads nothing, and the next one waits its turn in the backlog.
      ShellClient next;
      ASSERT_TRUE(next.Send("echo ok"));
      EXPECT_EQ(next.ReadToEnd(std::chrono::milliseconds(c_shortDropMillis) + std::chrono::seconds(30)),
                "ok\n");

      const logd::Record dropped = RecordContaining("ShellService: client took no output");
      EXPECT_EQ(dropped.priority, 6);
      EXPECT_TRUE(Text(dropped).starts_with("ShellService: client took no output for 1000 ms, dropped, fd="))
          << dropped.message;
      const logd::Record ended = RecordContaining("ShellService: command completed, pid=");
      EXPECT_EQ(PidIn(ended), yes);
      // Gone, and collected: a zombie could still be signalled.
      EXPECT_TRUE(kill(yes, 0) < 0 && errno == ESRCH);
      EXPECT_TRUE(stalled.ReadToEnd().has_value());
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_FALSE(HasZombie());
  }
}

// A command that closed its output may run on for as long as it likes; a stop does not wait for
// it, as it does not wait for a command that still writes.
TEST_F(ShellServiceTest, StopLeavesACommandThatClosedItsOutputRunning) {
  for (const ExitWatch& watch : c_exitWatches) {
    SCOPED_TRACE(watch.name);
    ShellService service(c_socketPath, Account("velmira"));
    if (!Start(service, watch)) continue;
    ShellClient client;
    ASSERT_TRUE(client.Send("echo $$; readlink /proc/$$/fd/1; exec >/dev/null 2>&1; exec sleep 600"));
    const std::optional<std::string> said = client.ReadUntil("]\n");
    ASSERT_TRUE(said.has_value());
    LeftRunning command{std::stoi(*said)};
    const pid_t pid = command.pid;
    const std::string pipe = said->substr(said->find('\n') + 1, said->find(']') - said->find('\n'));
    // The service has seen the output end once it no longer holds the pipe.
    for (int i = 0; i < 3000 && HoldsDescriptorOf(pipe); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(HoldsDescriptorOf(pipe));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      service.Stop();
      stopped = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool stoppedInTime = stopped;
    // Ended here in every case, so that a Stop that waits for it returns as well.
    command.End();
    stopper.join();
    EXPECT_TRUE(stoppedInTime);
    EXPECT_EQ(PidIn(RecordContaining("ShellService: command still running at stop, pid=")), pid);
    EXPECT_EQ(client.ReadToEnd(), std::to_string(pid) + "\n" + pipe + "\n");
  }
}

TEST_F(ShellServiceTest, StopEndsASilentConnectionAtOnce) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  ShellClient silent;
  ASSERT_TRUE(silent.connected());
  RecordContaining("connection accepted");
  service.Stop();
  EXPECT_EQ(silent.ReadToEnd(), "");
  EXPECT_NE(access(c_socketPath, F_OK), 0);
  // Stop did not sit out the silent client's time-out.
  for (const logd::Record& record : QueuedRecords()) {
    EXPECT_EQ(record.message.find("no command within"), std::string::npos) << record.message;
  }
}

TEST_F(ShellServiceTest, StopLeavesARunningCommandRunningInItsOwnGroup) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  ShellClient client;
  ASSERT_TRUE(client.Send("echo started; exec sleep 1000"));
  ASSERT_TRUE(client.ReadUntil("started\n").has_value());
  service.Stop();
  EXPECT_EQ(client.ReadToEnd(), "started\n");
  const logd::Record left = RecordContaining("ShellService: command still running at stop, pid=");
  const pid_t pid = PidIn(left);
  EXPECT_EQ(getpgid(pid), pid);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

TEST_F(ShellServiceTest, FailedStartLeavesNoThreadAndStopOnlyLogs) {
  struct Case {
    std::string path;
    std::string failure;
  };
  const Case cases[] = {
      {"/tmp/missing/rshell.sock",
       "ShellService: bind(/tmp/missing/rshell.sock) failed: No such file or directory"},
      {"/tmp/" + std::string(110, 'p'),
       "ShellService: bind(/tmp/" + std::string(110, 'p') + ") failed: " + std::strerror(ENAMETOOLONG)},
  };
  const size_t threads = ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {
      ShellService service(c.path.c_str(), Account("velmira"));
      service.Start();
      const logd::Record failure = NextRecord();
      EXPECT_EQ(failure.priority, 6);
      EXPECT_EQ(Text(failure), c.failure);
      EXPECT_TRUE(ThreadsSettleAt(threads));
      service.Stop();
      EXPECT_EQ(Text(NextRecord()), "ShellService: stopping");
    }
    EXPECT_EQ(Text(NextRecord()), "ShellService: stopping");  // the destructor stops as well
  }
}

TEST_F(ShellServiceTest, FailuresBeforeTheCommandRunsArriveAsTheReply) {
  ShellService service(c_socketPath, Account("velmira"));
  service.Start();
  {
    // No descriptor left for the pipe: the service's connection takes the last free one.
    ShellClient client;
    ASSERT_TRUE(client.connected());
    RecordContaining("connection accepted");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ASSERT_TRUE(client.Send("echo never"));
    const std::optional<std::string> reply = client.ReadToEnd();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(reply, std::string("pipe failed: ") + std::strerror(EMFILE) + "\n");
    EXPECT_EQ(Text(RecordContaining("pipe failed")),
              std::string("ShellService: pipe failed: ") + std::strerror(EMFILE));
  }
  {
    // The account cannot be taken on.
    passwd impossible = *Account("velmira");
    impossible.pw_uid = static_cast<uid_t>(-1);
    ShellService broken("/tmp/broken.sock", &impossible);
    broken.Start();
    EXPECT_EQ(RoundTrip("echo never", "/tmp/broken.sock"),
              std::string("setuid failed: ") + std::strerror(EINVAL) + "\n");
    EXPECT_TRUE(RecordContaining("command completed").message.ends_with("status=0x100"));
  }
  {
    // The shell cannot be run.
    std::ofstream("/tmp/not-a-program") << "not a program\n";
    kestry::testing::BindMount("/tmp/not-a-program", "/bin/sh");
    EXPECT_EQ(RoundTrip("echo never"), std::string("execl failed: ") + std::strerror(EACCES) + "\n");
    EXPECT_TRUE(RecordContaining("command completed").message.ends_with("status=0x100"));
  }
}

}  // namespace
