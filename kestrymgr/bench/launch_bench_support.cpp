/*
 * Runs a subject and a peer benchmark together and compares their costs, while a forked process
 * empties the log socket. RunInterleaved drives the run: the library hands finished runs to
 * ReportRuns, which files the aggregates by statistic and benchmark name, and PrintRatios reads
 * those maps once all have run. The ratios therefore depend on Repeated, which sets the
 * microsecond unit and adds the "min" statistic looked up here.
 */
#include "launch_bench_support.h"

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

namespace kestry::bench {
namespace {

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

}  // namespace

DrainingLogDaemon::DrainingLogDaemon() : m_pid(fork()) {
  if (m_pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  // Drain never returns, so only the parent goes on from here and the child never runs the
  // destructor.
  if (m_pid == 0) Drain();
  // Both sides set the group, so it is set before the first launch whichever runs first.
  setpgid(m_pid, m_pid);
}

DrainingLogDaemon::~DrainingLogDaemon() {
  kill(m_pid, SIGKILL);
  int status = 0;
  // Reaps the killed child by its pid, which works although it sits in another process group.
  waitpid(m_pid, &status, 0);
}

void DrainingLogDaemon::Drain() {
  setpgid(0, 0);
  // A fork clears this setting in the child, so it has to be made here and not before the fork.
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
  char datagram[2 * logd::kMaxDatagram];
  // An empty datagram gives 0 and keeps the loop going; errno counts only after a negative result.
  while (recv(m_receiver.fd(), datagram, sizeof datagram, 0) >= 0 || errno == EINTR) {
  }
  _exit(1);
}

double ChildCpuMicros() {
  // RUSAGE_CHILDREN covers only children already waited for and grows over the whole process life,
  // so callers subtract an earlier reading.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

void CountChildCpu(benchmark::State& state, double startMicros) {
  // A plain Counter is printed as given, hence the division by iterations here.
  state.counters["child_cpu_us"] =
      benchmark::Counter((ChildCpuMicros() - startMicros) / static_cast<double>(state.iterations()));
}

void Repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(0.5)
      ->Repetitions(9)
      ->ReportAggregatesOnly()
      ->ComputeStatistics("min", Fastest);
}

RatioReporter::RatioReporter(Side subject, Side peer, std::string operation)
    : m_subject(std::move(subject)), m_peer(std::move(peer)), m_operation(std::move(operation)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate) {
      m_micros[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedRealTime();
      const auto children = run.counters.find("child_cpu_us");
      if (children != run.counters.end()) {
        // Both terms must be in microseconds: the counter always is, the benchmark's own CPU time
        // because Repeated sets that unit.
        m_cpuMicros[run.aggregate_name][run.run_name.function_name] =
            run.GetAdjustedCPUTime() + children->second.value;
      }
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::PrintRatios() const {
  for (const char* statistic : {"min", "median"}) PrintRatio(m_micros, statistic, "time", AtMost(1.2));
  PrintRatio(m_cpuMicros, "median", "CPU (own + children)", NoTarget());
}

void RatioReporter::PrintRatio(const ByStatistic& values, const char* statistic, const char* what,
                               Target target) const {
  const auto found = values.find(statistic);
  if (found == values.end()) return;
  const std::map<std::string, double>& micros = found->second;
  // With one side filtered out on the command line there is nothing to compare, and no ratio is
  // printed.
  if (!micros.contains(m_subject.benchmark) || !micros.contains(m_peer.benchmark)) return;
  const double subject = micros.at(m_subject.benchmark);
  const double peer = micros.at(m_peer.benchmark);
  // Six padded characters, a space and the terminator fill the 8 bytes exactly, as with "median ".
  char column[8];
  std::snprintf(column, sizeof column, "%-6s ", statistic);
  std::printf("%s%s per %s: %s %.0f us, %s %.0f us\n", column, what, m_operation.c_str(),
              m_subject.label.c_str(), subject, m_peer.label.c_str(), peer);
  std::printf("%s%s per %s, %s / %s: %.3f\n", column, what, m_operation.c_str(), m_subject.label.c_str(),
              m_peer.label.c_str(), subject / peer);
  PrintVerdict(subject / peer, target, column);
}

void RunInterleaved(int argc, char** argv, RatioReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes right behind the program name, so argc must be at least 1.
  args.insert(args.begin() + 1, interleave);  // later arguments may still turn it off
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
}

}  // namespace kestry::bench
