// Typed cell-record codec against DOM round trips of the same text.
//
// typed:     JSON array of 10,000 cell records -> std::vector<CellRecord> -> JSON text
// plain:     the same text -> nlohmann::json -> JSON text
// rapidjson: the same text -> rapidjson::Document -> JSON text (UTF-8 checked while parsing,
//            as ours does; also shown without that check)
// Each reports MB/s of input; after the run the time ratios against both are printed with
// their targets, and the exit status is non-zero when one is missed.

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <random>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "bench/targets.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/codec.hpp"

namespace {

using base::Timestamp;
using base::Uuid;
using ulv_server::types::CellRecord;
using ulv_server::types::CellType;
using ulv_server::types::TaskData;
using ulv_server::types::TaskPriority;
using ulv_server::types::TaskStatus;

constexpr int kCells = 10'000;

// A page-like mix: mostly Markdown with tags and tasks, some references, a few custom values.
const std::string& sample_text() {
  // Built once, on the first call, and shared by all the benchmarks. main makes that first call to
  // print the size, so generating the records falls outside every timing. The seed fixes the mix
  // of types, words and optional fields, but the ids come from generate_v4 rather than this
  // generator.
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::vector<CellRecord> cells;
    cells.reserve(kCells);
    std::optional<Uuid> previous;
    const Uuid parent = Uuid::generate_v4();
    // The quotes, line break and tab must be escaped in JSON, and the Japanese and emoji entries
    // are multi-byte UTF-8, so the codecs can't get by on copying plain ASCII.
    const char* words[] = {"notes",        "plan",
                           "review",       "ship",
                           "日本語のメモ", "fix \"quoted\" bug",
                           "line\nbreak",  "emoji 🎉",
                           "tab\there",    "cells form trees"};
    for (int i = 0; i < kCells; ++i) {
      CellRecord c;
      c.id = Uuid::generate_v4();
      // The values 0, 1 and 2 take about a tenth of the cells each; the other seven fall to the
      // default, so about 70% are Markdown.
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
      // 5 to 34 words, each followed by a space.
      const int n_words = 5 + static_cast<int>(rng() % 30);
      for (int w = 0; w < n_words; ++w) {
        c.content += words[rng() % std::size(words)];
        c.content += ' ';
      }
      if (rng() % 2) c.tags = {"work", "todo"};
      if (rng() % 3 == 0) {
        // The casts take 0 to 5 for the status and 0 to 3 for the priority, so these moduli have
        // to follow the enums if their values change.
        c.properties.task = TaskData{static_cast<TaskStatus>(rng() % 6),
                                     static_cast<TaskPriority>(rng() % 4), "2025-01-31"};
      }
      if (rng() % 5 == 0) c.properties.marked = true;
      if (rng() % 7 == 0) c.properties.depends_on = std::vector<Uuid>{Uuid::generate_v4()};
      if (rng() % 11 == 0) c.properties.custom = nlohmann::ordered_json{{"color", "red"}, {"n", 3}};
      c.parent_id = parent;
      // Chains the cells as siblings in array order: the first has no previous sibling, and each
      // later one names the record before it.
      c.previous_sibling_id = previous;
      previous = c.id;
      c.creator = "desktop";
      // Days stop at 28 so that the same expression is valid in February below. The fraction here
      // is a whole number of milliseconds, 0 to 999,000,000 ns.
      c.created_at = Timestamp::from_civil(2025, 1, 1 + rng() % 28, rng() % 24, rng() % 60,
                                           rng() % 60, (rng() % 1000) * 1'000'000);
      // Any February time is later than any January one, so no cell is updated before it was
      // created. The fraction can be any nanosecond count, which gives longer digits to format and
      // parse than created_at.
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
  // Counts input bytes only, not the text written back. It is called after the timing loop, when
  // iterations() is final. With 5,000,000 bytes and 100 iterations in 2 s, the counter holds 500
  // and the rate shows 250 MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_TypedCodec(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto cells = ulv_server::types::from_json_text<std::vector<CellRecord>>(text);
    if (!cells.ok()) {
      // SkipWithError only marks the run as failed; the return is what leaves the loop.
      state.SkipWithError(cells.error().c_str());
      return;
    }
    std::string out = ulv_server::types::to_json_text(*cells);
    benchmark::DoNotOptimize(out.data());
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_TypedCodec)->Unit(benchmark::kMillisecond);

// The two halves of BM_TypedCodec, to see where its time goes.
void BM_TypedDecode(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // The vector lives for one iteration, so freeing the records is timed along with decoding
    // them.
    auto cells = ulv_server::types::from_json_text<std::vector<CellRecord>>(text);
    benchmark::DoNotOptimize(cells);
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_TypedDecode)->Unit(benchmark::kMillisecond);

void BM_TypedEncode(benchmark::State& state) {
  const std::string& text = sample_text();
  // Decoded once before the loop, so that only the encoding is timed.
  const auto cells = ulv_server::types::from_json_text<std::vector<CellRecord>>(text);
  for (auto _ : state) {
    std::string out = ulv_server::types::to_json_text(*cells);
    benchmark::DoNotOptimize(out.data());
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_TypedEncode)->Unit(benchmark::kMillisecond);

void BM_PlainJson(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    // nlohmann::json keeps object keys sorted, so the dumped text can order its fields differently
    // from the input.
    nlohmann::json doc = nlohmann::json::parse(text);
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out.data());
  }
  report_throughput(state, text.size());
}
BENCHMARK(BM_PlainJson)->Unit(benchmark::kMillisecond);

// RapidJSON takes its parse options as a template argument, so each variant is a separate
// function, registered under the name that main looks up.
template <unsigned Flags>
void BM_RapidJson(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    rapidjson::Document doc;
    // Parses without modifying the shared sample: strings are copied into the document, which is
    // part of the cost measured.
    doc.Parse<Flags>(text.data(), text.size());
    if (doc.HasParseError()) {
      state.SkipWithError("rapidjson could not parse the sample");
      return;
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    benchmark::DoNotOptimize(out.GetString());
  }
  report_throughput(state, text.size());
}
// RapidJSON's defaults trust the input's UTF-8; ours checks it, so the anchor of the target
// reads with the check as well. The default is shown beside it.
BENCHMARK(BM_RapidJson<rapidjson::kParseValidateEncodingFlag>)
    ->Name("BM_RapidJson")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson<rapidjson::kParseDefaultFlags>)
    ->Name("BM_RapidJsonUnchecked")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout << "input: " << kCells << " cell records, " << sample_text().size() << " bytes"
            << std::endl;
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ulv_bench::Targets targets;
  // Results are looked up by registered name, so renaming a benchmark means changing it here too.
  // At 1.5, a typed round trip of 30 ms passes if the plain one takes 20 ms or more.
  targets.time_ratio_at_most(reporter, "BM_TypedCodec", "BM_PlainJson",
                             "typed codec / nlohmann parse+dump time", 1.5);
  targets.time_ratio_at_most(reporter, "BM_TypedCodec", "BM_RapidJson",
                             "typed codec / rapidjson parse+write time", 1.2);
  // For information only: this ratio has no target and doesn't affect the exit status.
  const double unchecked = reporter.ratio("BM_TypedCodec", "BM_RapidJsonUnchecked");
  if (unchecked > 0) {
    std::cout << std::fixed << std::setprecision(2)
              << "typed codec / rapidjson without its UTF-8 check: " << unchecked << "x"
              << std::endl;
  }
  return targets.exit_code();
}
