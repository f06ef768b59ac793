#pragma once
// What every benchmark program reports after its table: each measured figure beside its
// target, "ok" or "OVER TARGET", and an exit status that is non-zero when any target was
// missed, so that a run of all benchmarks cannot hide a miss.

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

  // The figures of benchmark `name`, whatever options its full name carries after a '/'
  // ("BM_Migrate" finds "BM_Migrate/min_time:2.000/real_time", not "BM_MigrateAll").
  const Figures* find(std::string_view name) const {
    for (const auto& [full, f] : figures_) {
      std::string_view rest(full);
      if (rest.substr(0, name.size()) != name) continue;
      rest.remove_prefix(name.size());
      if (rest.empty() || rest.front() == '/' || name.back() == '/') return &f;
    }
    return nullptr;
  }

  // Real time of `a` over real time of `b`; zero when either did not run.
  double ratio(std::string_view a, std::string_view b) const {
    const Figures* x = find(a);
    const Figures* y = find(b);
    if (!x || !y || y->real_time <= 0) return 0;
    return x->real_time / y->real_time;
  }

 private:
  std::map<std::string, Figures> figures_;
};

// What main() runs before it checks targets, when it has nothing to set up: the library takes
// its flags from the command line, the benchmarks they pick run, and `reporter` keeps their
// figures.
inline void run_benchmarks(int* argc, char** argv, RecordingReporter& reporter) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

class Targets {
 public:
  // `value` (a ratio unless `unit` says otherwise) must not exceed `limit`.
  void at_most(std::string_view what, double value, double limit, std::string_view unit = "x") {
    report(what, value, limit, unit, "<=", value <= limit);
  }
  void at_least(std::string_view what, double value, double limit, std::string_view unit = "x") {
    report(what, value, limit, unit, ">=", value >= limit);
  }
  // The "ratio" counter of benchmark `bench` must not exceed `limit`; missed when it did not run.
  void ratio_at_most(const RecordingReporter& reporter, std::string_view bench,
                     std::string_view what, double limit) {
    const auto* f = reporter.find(bench);
    if (f && f->counters.contains("ratio"))
      at_most(what, f->counters.at("ratio"), limit);
    else
      not_measured(what);
  }
  // Real time of benchmark `a` over real time of `b` must not exceed `limit`; missed when either
  // did not run.
  void time_ratio_at_most(const RecordingReporter& reporter, std::string_view a, std::string_view b,
                          std::string_view what, double limit) {
    const double ratio = reporter.ratio(a, b);
    if (ratio > 0)
      at_most(what, ratio, limit);
    else
      not_measured(what);
  }
  // A target whose benchmark did not run (filtered out or failed) counts as missed.
  void not_measured(std::string_view what) {
    std::printf("%.*s: not measured OVER TARGET\n", static_cast<int>(what.size()), what.data());
    std::fflush(stdout);
    missed_ = true;
  }
  // The process exit status: 1 when any target was missed.
  int exit_code() const { return missed_ ? 1 : 0; }

 private:
  void report(std::string_view what, double value, double limit, std::string_view unit,
              const char* relation, bool ok) {
    std::printf("%.*s: %.2f%.*s (target %s %.2f%.*s) %s\n", static_cast<int>(what.size()),
                what.data(), value, static_cast<int>(unit.size()), unit.data(), relation, limit,
                static_cast<int>(unit.size()), unit.data(), ok ? "ok" : "OVER TARGET");
    std::fflush(stdout);
    missed_ = missed_ || !ok;
  }
  bool missed_ = false;
};

}  // namespace ulv_bench
