// Typed cell-record codec against a plain DOM round trip of the same text.
//
// typed: JSON array of 10,000 cell records -> std::vector<CellRecord> -> JSON text
// plain: the same text -> nlohmann::json -> JSON text
// Both report MB/s of input; after the run the ratio typed/plain time is printed
// (our target: at most 1.5).

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "server/src/types/cell.hpp"
#include "server/src/types/codec.hpp"

namespace {

using ulv_server::types::CellRecord;
using ulv_server::types::CellType;
using ulv_server::types::TaskData;
using ulv_server::types::TaskPriority;
using ulv_server::types::TaskStatus;
using base::Timestamp;
using base::Uuid;

constexpr int kCells = 10'000;

// A page-like mix: mostly Markdown with tags and tasks, some references, a few custom values.
const std::string& sample_text() {
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::vector<CellRecord> cells;
    cells.reserve(kCells);
    std::optional<Uuid> previous;
    const Uuid parent = Uuid::generate_v4();
    const char* words[] = {"notes",        "plan",
                           "review",       "ship",
                           "日本語のメモ", "fix \"quoted\" bug",
                           "line\nbreak",  "emoji 🎉",
                           "tab\there",    "cells form trees"};
    for (int i = 0; i < kCells; ++i) {
      CellRecord c;
      c.id = Uuid::generate_v4();
      switch (rng() % 10) {
        case 0:
          c.type = CellType::ref();
          c.ref_id = Uuid::generate_v4();
          break;
        case 1:
          c.type = CellType::text();
          break;
        case 2:
          c.type = CellType::query();
          break;
        default:
          c.type = CellType::markdown();
          break;
      }
      const int n_words = 5 + static_cast<int>(rng() % 30);
      for (int w = 0; w < n_words; ++w) {
        c.content += words[rng() % std::size(words)];
        c.content += ' ';
      }
      if (rng() % 2) c.tags = {"work", "todo"};
      if (rng() % 3 == 0) {
        c.properties.task = TaskData{static_cast<TaskStatus>(rng() % 6),
                                     static_cast<TaskPriority>(rng() % 4), "2025-01-31"};
      }
      if (rng() % 5 == 0) c.properties.marked = true;
      if (rng() % 7 == 0) c.properties.depends_on = std::vector<Uuid>{Uuid::generate_v4()};
      if (rng() % 11 == 0) c.properties.custom = nlohmann::ordered_json{{"color", "red"}, {"n", 3}};
      c.parent_id = parent;
      c.previous_sibling_id = previous;
      previous = c.id;
      c.creator = "desktop";
      c.created_at = Timestamp::from_civil(2025, 1, 1 + rng() % 28, rng() % 24, rng() % 60,
                                           rng() % 60, (rng() % 1000) * 1'000'000);
      c.updated_at =
          Timestamp::from_civil(2025, 2, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60,
                                static_cast<std::uint32_t>(rng() % 1'000'000'000));
      cells.push_back(std::move(c));
    }
    return ulv_server::types::to_json_text(cells);
  }();
  return text;
}

void report_throughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_TypedCodec(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto cells = ulv_server::types::from_json_text<std::vector<CellRecord>>(text);
    if (!cells.ok()) {
      state.SkipWithError(cells.error().c_str());
      return;
    }
    std::string out = ulv_server::types::to_json_text(*cells);
    benchmark::DoNotOptimize(out.data());
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_TypedCodec)->Unit(benchmark::kMillisecond);

void BM_PlainJson(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(text);
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out.data());
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_PlainJson)->Unit(benchmark::kMillisecond);

// Console output plus the time per iteration of each benchmark, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout << "input: " << kCells << " cell records, " << sample_text().size() << " bytes"
            << std::endl;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times();
  const auto typed = t.find("BM_TypedCodec");
  const auto plain = t.find("BM_PlainJson");
  if (typed != t.end() && plain != t.end() && plain->second > 0) {
    const double ratio = typed->second / plain->second;
    std::cout << std::fixed << std::setprecision(2)
              << "typed codec / plain parse+dump time: " << ratio << "x (target <= 1.50x) "
              << (ratio <= 1.5 ? "ok" : "OVER TARGET") << std::endl;
  }
  benchmark::Shutdown();
  return 0;
}
