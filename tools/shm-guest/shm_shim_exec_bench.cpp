// What the shim costs a program that makes no System V call, as nearly every program of the guest
// is, since the guest preloads it into all of them: fork, exec and wait of /bin/true with the shim
// in LD_PRELOAD, against the same with LD_PRELOAD empty, measured in the same run. Their
// repetitions are interleaved in random order, so that load elsewhere on the machine falls on
// both alike.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "median_run_reporter.h"
#include "ratio_verdict.h"

namespace {

constexpr const char* kProgram = "/bin/true";

void ForkExecWait(benchmark::State& state, std::string preload) {
  char* const argv[] = {const_cast<char*>(kProgram), nullptr};
  char* const envp[] = {preload.data(), nullptr};
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execve(kProgram, argv, envp);
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return state.SkipWithError("/bin/true did not run to its end");
    }
  }
}

void BM_ExecWithShim(benchmark::State& state) { ForkExecWait(state, "LD_PRELOAD=" SHM_SHIM_PATH); }
void BM_ExecWithoutShim(benchmark::State& state) { ForkExecWait(state, "LD_PRELOAD="); }

void Repeated(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5)->Repetitions(9)->ReportAggregatesOnly();
}
BENCHMARK(BM_ExecWithShim)->Apply(Repeated);
BENCHMARK(BM_ExecWithoutShim)->Apply(Repeated);

void PrintRatio(const kestry::bench::MedianRunReporter& runs) {
  const auto* with = runs.Find("BM_ExecWithShim");
  const auto* without = runs.Find("BM_ExecWithoutShim");
  if (!with || !without) {
    std::printf("(no ratio: it needs both benchmarks in one run, without error)\n");
    return;
  }
  const double ratio = with->GetAdjustedRealTime() / without->GetAdjustedRealTime();
  std::printf("fork+exec+wait of %s, shim preloaded / nothing preloaded: %.3fx (%.0f us / %.0f us)\n",
              kProgram, ratio, with->GetAdjustedRealTime(), without->GetAdjustedRealTime());
  kestry::bench::PrintVerdict(ratio, kestry::bench::AtMost(1.05));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);  // later arguments may still turn it off
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  kestry::bench::MedianRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
