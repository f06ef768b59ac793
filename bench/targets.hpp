#pragma once
// What every benchmark program reports after its table: each measured ratio beside its target,
// "OVER TARGET" when it is missed, and an exit status that is non-zero when any was missed, so
// that a run of all benchmarks cannot hide a miss.

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace ulv_bench {

// The console table, keeping each run's time per iteration and counters by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double real_time = 0;  // per iteration, in the benchmark's own time unit
    double cpu_time = 0;
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Figures& f = figures_[run.benchmark_name()];
      f.real_time = run.GetAdjustedRealTime();
      f.cpu_time = run.GetAdjustedCPUTime();
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of the benchmark whose name starts with `prefix` (names carry their options).
  const Figures* find(std::string_view prefix) const {
    for (const auto& [name, f] : figures_) {
      if (std::string_view(name).substr(0, prefix.size()) == prefix) return &f;
    }
    return nullptr;
  }

 private:
  std::map<std::string, Figures> figures_;
};

class Targets {
 public:
  // Prints "<what>: <ratio>x (target <= <limit>x) ok", or OVER TARGET and remembers the miss.
  void at_most(std::string_view what, double ratio, double limit) {
    const bool ok = ratio <= limit;
    std::printf("%.*s: %.2fx (target <= %.2fx) %s\n", static_cast<int>(what.size()), what.data(),
                ratio, limit, ok ? "ok" : "OVER TARGET");
    missed_ = missed_ || !ok;
  }

  // A figure that could not be measured (its benchmark was filtered out or failed).
  void missing(std::string_view what) {
    std::printf("%.*s: not measured\n", static_cast<int>(what.size()), what.data());
  }

  // The process exit status: 1 when any target was missed.
  int exit_code() const { return missed_ ? 1 : 0; }

 private:
  bool missed_ = false;
};

}  // namespace ulv_bench
