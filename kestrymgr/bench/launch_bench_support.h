#pragma once

// What the benchmarks of launched children share: the private mount namespace with a draining
// stand-in log daemon, the CPU time of reaped children, the repetitions, and a reporter that prints
// the ratio of the measured subject to its peer measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "logd_receiver.h"
#include "ratio_verdict.h"

namespace kestry::bench {

// A stand-in log daemon that takes every record as it comes: the kernel queues only a few
// datagrams per socket (net.unix.max_dgram_qlen, 10 here), and a full queue would turn records
// into losses that a real daemon does not cause. It is a process of its own, as the daemon is,
// in a process group of its own, so that the supervision loop, which waits for the children of
// the benchmark's group, neither waits for it nor reaps it.
class DrainingLogDaemon {
 public:
  DrainingLogDaemon();
  ~DrainingLogDaemon();
  DrainingLogDaemon(const DrainingLogDaemon&) = delete;
  DrainingLogDaemon& operator=(const DrainingLogDaemon&) = delete;

 private:
  [[noreturn]] void Drain();

  logd::Receiver m_receiver;  // bound before the fork: records sent from then on are queued
  pid_t m_pid;
};

// Counts, per iteration, the CPU time that the children reaped since `startMicros` (a reading of
// ChildCpuMicros) used, so each benchmark shows what its children cost beside its own CPU column.
double ChildCpuMicros();
void CountChildCpu(benchmark::State& state, double startMicros);

// Both sides alike: wall time per operation over repetitions, reported as their median and their
// fastest (the least disturbed by the rest of a shared machine).
void Repeated(benchmark::internal::Benchmark* b);

// Keeps the fastest and the median time per operation of the subject and the peer besides printing
// them, and prints their ratios at the end. Machines here are shared: the repetitions of the two
// are interleaved in random order (see RunInterleaved), so that a burst of load elsewhere falls on
// both alike, and the same statistic of each compares.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Side {
    std::string benchmark;  // the function name
    std::string label;      // how the printed ratio names it
  };
  RatioReporter(Side subject, Side peer, std::string operation);

  void ReportRuns(const std::vector<Run>& runs) override;

  // Only the wall-time ratios have a target. Under load they mostly measure the scheduler, so the
  // CPU spent per operation (the benchmark's own and its reaped children's) is given beside them.
  void PrintRatios() const;

 private:
  using ByStatistic = std::map<std::string, std::map<std::string, double>>;  // statistic -> benchmark -> us
  void PrintRatio(const ByStatistic& values, const char* statistic, const char* what, Target target) const;

  Side m_subject;
  Side m_peer;
  std::string m_operation;
  ByStatistic m_micros;
  ByStatistic m_cpuMicros;
};

// Runs the registered benchmarks, repetitions interleaved in random order, then prints the ratios.
void RunInterleaved(int argc, char** argv, RatioReporter& reporter);

}  // namespace kestry::bench
