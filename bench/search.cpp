// Smart search against the floor of any text search here: a plain LIKE scan of the same cells.
//
// A generated database of 100,000 cells of Markdown-ish prose (roots with children, some
// tasks) in a temporary file. For each query (one token, two tokens, no hit) we time
// smart_search (limit 20) and "SELECT id FROM cells WHERE content LIKE ?" with the pattern of
// the whole query, and report p50 latencies and the ratio smart/floor (target: at most 2).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/queries/schema.hpp"
#include "server/src/queries/search.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace {

using ulv_server::db::Connection;
using base::Uuid;

constexpr int kCells = 100'000;

const std::vector<std::string> kWords = {
    "the",      "a",        "meeting", "notes",       "project",  "plan",    "review",  "draft",
    "budget",   "team",     "call",    "with",        "about",    "for",     "next",    "week",
    "ideas",    "list",     "book",    "read",        "write",    "fix",     "bug",     "in",
    "release",  "server",   "client",  "design",      "sketch",   "garden",  "water",   "plants",
    "buy",      "milk",     "bread",   "coffee",      "travel",   "tickets", "hotel",   "Berlin",
    "Tokyo",    "report",   "quarter", "numbers",     "check",    "email",   "reply",   "Anna",
    "Ben",      "schedule", "dentist", "appointment", "refactor", "search",  "index",   "cells",
    "tree",     "outline",  "chapter", "summary",     "question", "answer",  "todo",    "later",
    "maybe",    "urgent",   "small",   "large",       "quick",    "slow",    "morning", "evening",
    "weekend",  "photo",    "music",   "playlist",    "recipe",   "soup",    "salad",   "running",
    "training", "goal",     "habit",   "journal",
};

struct Bench {
  std::filesystem::path dir;
  Connection conn;
};

Bench& bench_db() {
  static Bench bench = [] {
    Bench b;
    b.dir = std::filesystem::temp_directory_path() /
            ("ulv-bench-search-" + Uuid::generate_v4().to_string());
    std::filesystem::create_directories(b.dir);
    b.conn = std::move(Connection::open((b.dir / "cells.sqlite").string())).value();
    if (!ulv_server::queries::init_database(b.conn).ok()) std::abort();
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> word(0, kWords.size() - 1);
    std::uniform_int_distribution<int> length(3, 24), shape(0, 9);
    (void)b.conn.execute_batch("BEGIN");
    std::optional<std::string> root;
    const std::string now = base::to_rfc3339(base::Timestamp::now());
    for (int i = 0; i < kCells; ++i) {
      std::string text;
      int n = length(rng);
      for (int w = 0; w < n; ++w) {
        if (w > 0) text += ' ';
        text += kWords[word(rng)];
      }
      switch (shape(rng)) {
        case 0:
          text = "# " + text;
          break;
        case 1:
          text = "- " + text + "\n- " + kWords[word(rng)];
          break;
        case 2:
          text = "**" + kWords[word(rng)] + "** " + text;
          break;
        default:
          break;
      }
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      const std::string id = Uuid::generate_v4().to_string();
      const bool is_root = i % 20 == 0;
      const char* properties = i % 7 == 0 ? R"({"task":{"status":"todo"}})" : "{}";
      (void)b.conn.execute(
          "INSERT INTO cells (id, content, properties, parent_id, created_at, updated_at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
          id, text, properties, is_root ? std::nullopt : root, now);
      if (is_root) root = id;
    }
    (void)b.conn.execute_batch("COMMIT");
    return b;
  }();
  return bench;
}

const std::map<std::string, std::string> kQueries = {
    {"one_token", "budget"},
    {"two_tokens", "meeting notes"},
    {"no_hit", "zebracorn"},
};

std::map<std::string, double> g_p50_ms;

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

template <typename F>
void timed(benchmark::State& state, const std::string& key, F&& run) {
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run();
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  g_p50_ms[key] = p50(samples);
  state.counters["p50_ms"] = g_p50_ms[key];
}

void BM_SmartSearch(benchmark::State& state, const std::string& kind) {
  auto& b = bench_db();
  const std::string& query = kQueries.at(kind);
  timed(state, "smart/" + kind, [&] {
    auto hits = ulv_server::queries::smart_search(b.conn, query, 20, 0, false);
    if (!hits.ok()) state.SkipWithError(hits.error().c_str());
    benchmark::DoNotOptimize(hits);
  });
}

void BM_LikeFloor(benchmark::State& state, const std::string& kind) {
  auto& b = bench_db();
  const std::string pattern = "%" + kQueries.at(kind) + "%";
  timed(state, "floor/" + kind, [&] {
    auto stmt = b.conn.prepare("SELECT id FROM cells WHERE content LIKE ?");
    (void)stmt->bind(1, pattern);
    size_t rows = 0;
    while (stmt->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [kind, query] : kQueries) {
    benchmark::RegisterBenchmark(("floor/" + kind).c_str(), BM_LikeFloor, kind)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("smart/" + kind).c_str(), BM_SmartSearch, kind)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench_db();  // build the data before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::cout << "\nsmart search p50 / LIKE floor p50 (target <= 2.0)\n";
  for (const auto& [kind, query] : kQueries) {
    auto smart = g_p50_ms.find("smart/" + kind);
    auto floor = g_p50_ms.find("floor/" + kind);
    if (smart == g_p50_ms.end() || floor == g_p50_ms.end() || floor->second <= 0) continue;
    std::cout << std::left << std::setw(12) << kind << std::fixed << std::setprecision(2)
              << smart->second << " ms / " << floor->second
              << " ms = " << smart->second / floor->second << "\n";
  }
  std::error_code ignored;
  std::filesystem::remove_all(bench_db().dir, ignored);
  return 0;
}
