#pragma once

// A console reporter that also keeps, for every benchmark of the run, the run that speaks for it:
// the median where repetitions give one (--benchmark_repetitions), else its one run. The
// benchmark's main prints its ratios from these once every benchmark has run, after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestry::bench {

class MedianRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !m_fromMedian.contains(name)) {
        m_runs.insert_or_assign(name, run);
        if (run.run_type == Run::RT_Aggregate) m_fromMedian.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The run of the benchmark registered under `name`; null when this run left it out (a filter).
  const Run* Find(const std::string& name) const {
    const auto found = m_runs.find(name);
    return found == m_runs.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Run> m_runs;
  std::set<std::string> m_fromMedian;
};

}  // namespace kestry::bench
