#pragma once
// What kit's benchmark programs share: the console table that keeps each benchmark's real time
// per iteration, for the ratios a program prints once all have run, and the run itself.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kit::bench {

// A program's reporter prints its ratios in Finalize() from `times_` and sets `over_target_`
// when one misses its target.
class TimingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  bool over_target() const { return over_target_; }

 protected:
  std::map<std::string, double> times_;
  bool over_target_ = false;
};

// main() of a benchmark program: runs what the command line picks; the exit status is 1 when
// a target was missed.
inline int run_benchmarks(int argc, char** argv, TimingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.over_target() ? 1 : 0;
}

}  // namespace kit::bench
