// Launches per second of ProcessMonitor::LaunchProcess for /bin/true, each child reaped by Run()
// (which returns once no child is left), against a bare fork, exec and waitpid of the same
// program in the same run. Prints the ratio of the two times per launch.
//
// The supervisor always runs beside the log daemon, so its records are measured as they go out
// there: the benchmark runs in a private mount namespace with a tmpfs on /dev/socket, where a
// draining stand-in daemon listens at "/dev/socket/logdw" (needs root, as the tests do).
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "log_print.h"
#include "logd_receiver.h"
#include "private_mount_ns.h"
#include "process_monitor.h"
#include "wil.h"

namespace {

constexpr const char* c_program = "/bin/true";

// A stand-in log daemon that takes every record as it comes: the kernel queues only a few
// datagrams per socket (net.unix.max_dgram_qlen, 10 here), and a full queue would turn records
// into losses that a real daemon does not cause. It is a process of its own, as the daemon is,
// in a process group of its own, so that Run(), which waits for the children of the
// benchmark's group, neither waits for it nor reaps it.
class DrainingLogDaemon {
 public:
  DrainingLogDaemon() : m_pid(fork()) {
    if (m_pid < 0) {
      std::perror("fork");
      std::exit(1);
    }
    if (m_pid == 0) Drain();
    // Both sides set the group, so it is set before the first launch whichever runs first.
    setpgid(m_pid, m_pid);
  }
  ~DrainingLogDaemon() {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  DrainingLogDaemon(const DrainingLogDaemon&) = delete;
  DrainingLogDaemon& operator=(const DrainingLogDaemon&) = delete;

 private:
  [[noreturn]] void Drain() {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
    char datagram[2 * logd::kMaxDatagram];
    while (recv(m_receiver.fd(), datagram, sizeof datagram, 0) >= 0 || errno == EINTR) {
    }
    _exit(1);
  }

  logd::Receiver m_receiver;  // bound before the fork: records sent from then on are queued
  pid_t m_pid;
};

// CPU time used so far by the reaped children, so each benchmark can show what its children
// cost beside the parent's own CPU column.
double ChildCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void CountChildCpu(benchmark::State& state, double startMicros) {
  state.counters["child_cpu_us"] =
      benchmark::Counter((ChildCpuMicros() - startMicros) / static_cast<double>(state.iterations()));
}

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Both sides alike: wall time per launch over repetitions, reported as their median and their
// fastest (the least disturbed by the rest of a shared machine).
void Repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.5)
      ->Repetitions(9)
      ->ReportAggregatesOnly()
      ->ComputeStatistics("min", Fastest);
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

// Keeps the fastest and the median time per launch of each benchmark besides printing them.
// Machines here are shared: the repetitions of the two are interleaved in random order, so that a
// burst of load elsewhere falls on both alike, and the same statistic of each compares.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        m_micros[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedRealTime();
        const auto children = run.counters.find("child_cpu_us");
        if (children != run.counters.end()) {
          m_cpuMicros[run.aggregate_name][run.run_name.function_name] =
              run.GetAdjustedCPUTime() + children->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The wall-time ratios are the target. Under load they mostly measure the scheduler, so the
  // CPU spent per launch (the benchmark's own and its reaped children's) is given beside them.
  void PrintRatios() const {
    for (const char* statistic : {"min", "median"}) {
      PrintRatio(m_micros, statistic, "time", "launch+reap through ProcessMonitor / bare fork+exec+waitpid",
                 " (target <= 1.2)");
    }
    PrintRatio(m_cpuMicros, "median", "CPU (own + children)", "CPU per launch, ProcessMonitor / bare", "");
  }

 private:
  using ByStatistic = std::map<std::string, std::map<std::string, double>>;  // statistic -> benchmark -> us

  static void PrintRatio(const ByStatistic& values, const char* statistic, const char* what,
                         const char* ratio, const char* target) {
    const auto found = values.find(statistic);
    if (found == values.end()) return;
    const std::map<std::string, double>& micros = found->second;
    if (!micros.contains("BM_MonitorLaunchAndRun") || !micros.contains("BM_BareForkExecWait")) return;
    const double monitor = micros.at("BM_MonitorLaunchAndRun");
    const double bare = micros.at("BM_BareForkExecWait");
    std::printf("%-6s %s per launch: ProcessMonitor %.0f us, bare fork+exec+waitpid %.0f us\n", statistic,
                what, monitor, bare);
    std::printf("%-6s %s: %.3f%s\n", statistic, ratio, monitor / bare, target);
  }

  ByStatistic m_micros;
  ByStatistic m_cpuMicros;
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: the kernel refuses a new mount namespace to a threaded process.
  kestry::testing::EnterPrivateMountNamespace();
  kestry::testing::MountTmpfs("/dev/socket");
  const DrainingLogDaemon logd;
  // Child failures and the loop's end are reported as in the supervisor: through the log client.
  wil::g_LogExceptionCallback = LogException;
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);  // later arguments may still turn it off
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
