// Launches per second of ProcessMonitor::LaunchProcess for /bin/true, each child reaped by Run()
// (which returns once no child is left), against a bare fork, exec and waitpid of the same
// program in the same run. Prints the ratio of the two times per launch.
#include <sys/resource.h>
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

// CPU time used so far by the reaped children, so each benchmark can show what its children
// cost beside the parent's own CPU column.
double ChildCpuMicros() {
  rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void CountChildCpu(benchmark::State& state, double startMicros) {
  state.counters["child_cpu_us"] =
      benchmark::Counter((ChildCpuMicros() - startMicros) / static_cast<double>(state.iterations()));
}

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
BENCHMARK(BM_MonitorLaunchAndRun)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly();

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
BENCHMARK(BM_BareForkExecWait)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly();

// Keeps the median time per launch of each benchmark besides printing it. Machines here are
// shared: the repetitions of the two are interleaved in random order, so that a burst of load
// elsewhere falls on both alike, and the medians compare.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        m_micros[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    const auto found = m_micros.find(name);
    return found != m_micros.end() ? found->second : 0.0;
  }

 private:
  std::map<std::string, double> m_micros;
};

}  // namespace

int main(int argc, char** argv) {
  // Child failures and the loop's end are reported as in the supervisor: through the log client,
  // which drops records when no log daemon listens.
  wil::g_LogExceptionCallback = LogException;
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);  // later arguments may still turn it off
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double monitor = reporter.Time("BM_MonitorLaunchAndRun");
  const double bare = reporter.Time("BM_BareForkExecWait");
  if (monitor > 0 && bare > 0) {
    std::printf("median time per launch: ProcessMonitor %.0f us, bare fork+exec+waitpid %.0f us\n", monitor, bare);
    std::printf("launch+reap through ProcessMonitor / bare fork+exec+waitpid: %.3f (target <= 1.2)\n", monitor / bare);
  }
  benchmark::Shutdown();
  return 0;
}
