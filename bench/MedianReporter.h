// A console reporter that also keeps the median of every benchmark run with repetitions, so that a
// benchmark's main can set figures beside their baselines and check its targets.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace wexl::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // By benchmark name, per iteration, in the benchmark's own time unit.
  std::map<std::string, double> medians;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace wexl::bench
