// One command round trip through the shell-command service (connect, send "true", read the reply
// to its end) against a bare fork and exec of "/bin/sh -c true" with its output in a pipe that is
// read to its end, and its wait, in the same run. Prints the ratio of the two times per command.
//
// The service runs as in the supervisor: its records go to a draining stand-in log daemon at
// "/dev/socket/logdw", and it listens at "/tmp/rshell.sock", both on tmpfs file systems of a
// private mount namespace (needs root, as the tests do). Commands run as root, the account every
// machine has: the account switch is made all the same.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launch_bench_support.h"
#include "log_print.h"
#include "private_mount_ns.h"
#include "shell_client.h"
#include "shell_service.h"
#include "wil.h"

namespace {

using kestry::bench::ChildCpuMicros;
using kestry::bench::CountChildCpu;
using kestry::bench::Repeated;

void BM_ServiceRoundTrip(benchmark::State& state) {
  kestrymgr::ShellService service(ShellClient::c_defaultPath, getpwnam("root"));
  service.Start();
  const double childCpu = ChildCpuMicros();
  for (auto _ : state) {
    std::optional<std::string> reply = RoundTrip("true");
    if (!reply) state.SkipWithError("the service gave no complete reply");
    benchmark::DoNotOptimize(reply);
  }
  CountChildCpu(state, childCpu);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceRoundTrip)->Apply(Repeated);

void BM_BareShellWithPipe(benchmark::State& state) {
  const double childCpu = ChildCpuMicros();
  for (auto _ : state) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) < 0) state.SkipWithError("pipe2 failed");
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      execl("/bin/sh", "sh", "-c", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(output[1]);
    char buffer[4096];
    while (read(output[0], buffer, sizeof buffer) > 0) {
    }
    close(output[0]);
    int status = 0;
    benchmark::DoNotOptimize(waitpid(pid, &status, 0));
  }
  CountChildCpu(state, childCpu);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareShellWithPipe)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the kernel refuses a new mount namespace to a threaded process.
  kestry::testing::EnterPrivateMountNamespace();
  kestry::testing::MountTmpfs("/dev/socket");
  kestry::testing::MountTmpfs("/tmp");
  const kestry::bench::DrainingLogDaemon logd;
  wil::g_LogExceptionCallback = LogException;
  kestry::bench::RatioReporter reporter({"BM_ServiceRoundTrip", "round trip through ShellService"},
                                        {"BM_BareShellWithPipe", "bare fork+exec of sh -c true, pipe, wait"},
                                        "command");
  kestry::bench::RunInterleaved(argc, argv, reporter);
  return 0;
}
