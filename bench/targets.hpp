#pragma once
// What every benchmark program reports at its end: one line per target, "ok" or
// "OVER TARGET", and an exit status that is non-zero when any target was missed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ulv_bench {

class Targets {
 public:
  // `value` (a ratio unless `unit` says otherwise) must not exceed `limit`.
  void at_most(std::string_view what, double value, double limit, std::string_view unit = "x") {
    report(what, value, limit, unit, "<=", value <= limit);
  }
  void at_least(std::string_view what, double value, double limit, std::string_view unit = "x") {
    report(what, value, limit, unit, ">=", value >= limit);
  }
  // A target that could not be measured counts as missed.
  void not_measured(std::string_view what) {
    std::printf("%.*s: not measured OVER TARGET\n", static_cast<int>(what.size()), what.data());
    missed_ = true;
  }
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

// Console output, plus the adjusted real time per iteration of every benchmark run, by name.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of `a` over time of `b`; zero when either did not run.
  double ratio(const std::string& a, const std::string& b) const {
    auto x = times_.find(a), y = times_.find(b);
    if (x == times_.end() || y == times_.end() || y->second <= 0) return 0;
    return x->second / y->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace ulv_bench
