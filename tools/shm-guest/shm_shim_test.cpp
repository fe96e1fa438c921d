// Unmodified System V programs through the shim and a real bridge server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "unix_listener.h"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a program with the shim preloaded against the server at `socket`.
Outcome RunUnderShim(const std::string& socket, std::vector<std::string> args) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + SHM_SHIM_PATH, "KESTRY_SHM_SOCKET=" + socket,
                                  // The sanitizer runtime need not come before the preloaded shim.
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  Outcome outcome;
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, n);
  close(pipe_fds[0]);
  if (spawned == 0) waitpid(pid, &outcome.status, 0);
  return outcome;
}

// How a run ended, for failure messages: a crash shows no output of its own.
std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status)) + "\n";
  return "exit status " + std::to_string(WEXITSTATUS(status)) + "\n";
}

TEST(ShmShim, TwoProgramsShareASegmentThroughTheBridge) {
  dorvane::testing::RunningServer running;
  const Outcome writer = RunUnderShim(running.path(), {SHM_DEMO_PATH, "write", "0x1234", "across processes"});
  ASSERT_EQ(writer.status, 0) << writer.out;
  const Outcome reader = RunUnderShim(running.path(), {SHM_DEMO_PATH, "read", "0x1234"});
  ASSERT_EQ(reader.status, 0) << reader.out;
  EXPECT_NE(reader.out.find("read \"across processes\" from segment 1 of key 0x1234"), std::string::npos)
      << reader.out;
  EXPECT_FALSE(running.registry.find(1)) << "the reader removed the segment";
}

// Lets every account reach the server's socket, as every program of the guest may reach the
// bridge's: its scratch folder is the test's own.
void OpenToEveryAccount(const dorvane::testing::RunningServer& running) {
  const std::string socket = running.path();
  ASSERT_EQ(chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
}

// The program that holds the kernel's System V calls to what programs expect passes as well
// through the shim and the bridge, acting as another account too: the bridge refuses what the
// kernel refuses it.
TEST(ShmShim, SystemVProgramsSeeWhatTheKernelWouldShow) {
  dorvane::testing::RunningServer running;
  OpenToEveryAccount(running);
  const Outcome run = RunUnderShim(running.path(), {SHM_CONFORMANCE_PATH});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << HowItEnded(run.status) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
}

// Loading the shim does nothing of its own: a program that makes no System V call never reaches
// the bridge. Nobody accepts on this socket, so a connection would still be waiting on it.
TEST(ShmShim, ProgramsThatMakeNoCallNeverReachTheBridge) {
  dorvane::testing::TempDir dir;
  const std::string socket = dir.File("idle.sock");
  const int listener = dorvane::MakeUnixStreamSocket();
  ASSERT_GE(listener, 0);
  ASSERT_EQ(dorvane::BindAndListen(listener, socket.c_str()), dorvane::ListenResult::Ok);
  const Outcome usage = RunUnderShim(socket, {SHM_DEMO_PATH});  // prints its usage only
  EXPECT_TRUE(WIFEXITED(usage.status) && WEXITSTATUS(usage.status) == 2) << HowItEnded(usage.status);
  pollfd waiting{listener, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the program connected to the bridge";
  close(listener);
}

TEST(ShmShim, ReaderOfAnAbsentKeyFailsCleanly) {
  dorvane::testing::RunningServer running;
  const Outcome reader = RunUnderShim(running.path(), {SHM_DEMO_PATH, "read", "0x999"});
  EXPECT_TRUE(WIFEXITED(reader.status) && WEXITSTATUS(reader.status) == 1);
}

}  // namespace
