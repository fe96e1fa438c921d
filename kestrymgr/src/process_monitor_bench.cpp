// Launches per second of ProcessMonitor::LaunchProcess for /bin/true, each child reaped by Run()
// (which returns once no child is left), against a bare fork, exec and waitpid of the same
// program in the same run. Prints the ratio of the two times per launch.
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "log_print.h"
#include "process_monitor.h"
#include "wil.h"

namespace {

constexpr const char* c_program = "/bin/true";

void BM_MonitorLaunchAndRun(benchmark::State& state) {
  // The account the supervisor's own services use for printing; every machine has it.
  kestrymgr::ProcessMonitor monitor("root");
  for (auto _ : state) {
    monitor.LaunchProcess({c_program}, {}, {});
    benchmark::DoNotOptimize(monitor.Run());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorLaunchAndRun)->UseRealTime()->MinTime(2.0);

void BM_BareForkExecWait(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(c_program, c_program, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    benchmark::DoNotOptimize(waitpid(pid, &status, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareForkExecWait)->UseRealTime()->MinTime(2.0);

// Keeps the time per launch of every run besides printing it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto found = m_seconds.find(name);
    return found != m_seconds.end() ? found->second : 0.0;
  }

 private:
  std::map<std::string, double> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
  // Child failures and the loop's end are reported as in the supervisor: through the log client,
  // which drops records when no log daemon listens.
  wil::g_LogExceptionCallback = LogException;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double monitor = reporter.Time("BM_MonitorLaunchAndRun");
  const double bare = reporter.Time("BM_BareForkExecWait");
  if (monitor > 0 && bare > 0) {
    std::printf("launch+reap through ProcessMonitor / bare fork+exec+waitpid: %.3f (target <= 1.2)\n", monitor / bare);
  }
  benchmark::Shutdown();
  return 0;
}
