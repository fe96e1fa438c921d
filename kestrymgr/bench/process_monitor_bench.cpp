// Launches per second of ProcessMonitor::LaunchProcess for /bin/true, each child reaped by Run()
// (which returns once no child is left), against a bare fork, exec and waitpid of the same
// program in the same run. Prints the ratio of the two times per launch.
//
// The supervisor always runs beside the log daemon, so its records are measured as they go out
// there: the benchmark runs in a private mount namespace with a tmpfs on /dev/socket, where a
// draining stand-in daemon listens at "/dev/socket/logdw" (needs root, as the tests do).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launch_bench_support.h"
#include "log_print.h"
#include "private_mount_ns.h"
#include "process_monitor.h"
#include "wil.h"

namespace {

using kestry::bench::ChildCpuMicros;
using kestry::bench::CountChildCpu;
using kestry::bench::Repeated;

constexpr const char* c_program = "/bin/true";

void BM_MonitorLaunchAndRun(benchmark::State& state) {
  // The account the supervisor's own services use for printing; every machine has it.
  kestrymgr::ProcessMonitor monitor("root");
  const double childCpu = ChildCpuMicros();
  for (auto _ : state) {
    monitor.LaunchProcess({c_program}, {}, {});
    benchmark::DoNotOptimize(monitor.Run());
  }
  CountChildCpu(state, childCpu);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorLaunchAndRun)->Apply(Repeated);

void BM_BareForkExecWait(benchmark::State& state) {
  const double childCpu = ChildCpuMicros();
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(c_program, c_program, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    benchmark::DoNotOptimize(waitpid(pid, &status, 0));
  }
  CountChildCpu(state, childCpu);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareForkExecWait)->Apply(Repeated);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the kernel refuses a new mount namespace to a threaded process.
  kestry::testing::EnterPrivateMountNamespace();
  kestry::testing::MountTmpfs("/dev/socket");
  const kestry::bench::DrainingLogDaemon logd;
  // Child failures and the loop's end are reported as in the supervisor: through the log client.
  wil::g_LogExceptionCallback = LogException;
  kestry::bench::RatioReporter reporter({"BM_MonitorLaunchAndRun", "launch+reap through ProcessMonitor"},
                                        {"BM_BareForkExecWait", "bare fork+exec+waitpid"}, "launch");
  kestry::bench::RunInterleaved(argc, argv, reporter);
  return 0;
}
