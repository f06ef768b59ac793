// Text search with the trigram index against the plain scan, at 100,000 and 1,000,000 cells,
// and the cost of a cell save with the index against without.
//
// A generated database of Markdown-ish notes: each cell mixes common words (each in about a
// tenth of all cells) with words of a large vocabulary (each in about a hundred cells at
// 1,000,000), roots with children, some tasks. Every query class runs many different queries
// once each (p50 and p99 over them): first on the file without the index (the scan), then the
// index is built once (timed) and the same queries run through it.
// Targets at 1,000,000 cells for the queries the index narrows: p99 under 20 ms and at least
// 20 times faster than the scan (p99 against p99). A save may cost at most 1.3 times as much
// with the index. Queries it cannot narrow (tokens under three characters) are shown but not
// held to the targets; neither are words found in a tenth of all cells, which cost in
// proportion to their hits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/schema.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/queries/search_index.hpp"

namespace {

using base::Uuid;
using ulv_server::db::Connection;
using ulv_server::queries::SearchType;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCommon = {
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

class Corpus {
 public:
  Corpus() : rng_(7) {
    static const char* kSyllables[] = {"ka", "lo",  "mi",  "ter", "van", "sul", "dor", "ne",
                                       "ri", "bo",  "zen", "tal", "pra", "gui", "mo",  "fel",
                                       "us", "qua", "hex", "yor", "wil", "cep", "ost", "jin"};
    std::uniform_int_distribution<size_t> syllable(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> count(3, 4);
    std::map<std::string, bool> seen;
    while (rare_.size() < 30'000) {
      std::string word;
      for (int n = count(rng_); n > 0; --n) word += kSyllables[syllable(rng_)];
      if (!seen[word]) {
        seen[word] = true;
        rare_.push_back(word);
      }
    }
  }

  std::string text() {
    std::uniform_int_distribution<int> length(3, 24), shape(0, 9), kind(0, 9);
    std::string out;
    for (int w = length(rng_); w > 0; --w) {
      if (!out.empty()) out += ' ';
      out += kind(rng_) < 7 ? common() : rare();
    }
    switch (shape(rng_)) {
      case 0:
        return "# " + out;
      case 1:
        return "- " + out + "\n- " + common();
      case 2:
        return "**" + common() + "** " + out;
      default:
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
        return out;
    }
  }

  const std::string& common() { return kCommon[pick(kCommon.size())]; }
  const std::string& rare() { return rare_[pick(rare_.size())]; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> rare_;
};

Connection open_database(const std::filesystem::path& path) {
  auto conn = Connection::open(path.string());
  if (!conn.ok() || !ulv_server::queries::init_database(*conn).ok()) std::abort();
  return std::move(*conn);
}

void drop_index(Connection& conn) {
  auto done = conn.execute_batch(
      "DROP TRIGGER cells_search_insert; DROP TRIGGER cells_search_delete;"
      " DROP TRIGGER cells_search_update; DROP TABLE cells_search;"
      " DROP TABLE cells_search_pending; DROP VIEW cells_search_text;");
  if (!done.ok()) std::abort();
}

// Fills the file with `cells` cells and remembers some of their texts for queries.
void fill(Connection& conn, Corpus& corpus, int cells, std::vector<std::string>& texts) {
  (void)conn.execute_batch("BEGIN");
  std::optional<std::string> root;
  const std::string now = base::to_rfc3339(base::Timestamp::now());
  for (int i = 0; i < cells; ++i) {
    std::string text = corpus.text();
    const std::string id = Uuid::generate_v4().to_string();
    const bool is_root = i % 20 == 0;
    const char* properties = i % 7 == 0 ? R"({"task":{"status":"todo"}})" : "{}";
    (void)conn.execute(
        "INSERT INTO cells (id, content, properties, parent_id, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        id, text, properties, is_root ? std::nullopt : root, now);
    if (is_root) root = id;
    if (i % 997 == 0) texts.push_back(std::move(text));
  }
  (void)conn.execute_batch("COMMIT");
}

struct Query {
  std::string text;
  SearchType type;
};

struct QueryClass {
  std::string name;
  bool held_to_target;
  std::vector<Query> queries;
};

std::vector<QueryClass> make_queries(Corpus& corpus, const std::vector<std::string>& texts) {
  std::vector<QueryClass> classes = {
      {"smart word", true, {}},
      {"smart two words", true, {}},
      {"smart prefix", true, {}},
      {"smart no hit", true, {}},
      {"fuzzy word", true, {}},
      {"tokenized_and", true, {}},
      {"exact_ci_root_priority", true, {}},
      {"smart common word", false, {}},
      {"smart short", false, {}},
  };
  for (int i = 0; i < 200; ++i) {
    const std::string rare = corpus.rare();
    classes[0].queries.push_back({rare, SearchType::Smart});
    classes[1].queries.push_back({corpus.rare() + " " + corpus.common(), SearchType::Smart});
    classes[2].queries.push_back({rare.substr(0, 4), SearchType::Smart});
    classes[3].queries.push_back({"zq" + rare, SearchType::Smart});
    classes[4].queries.push_back({corpus.rare(), SearchType::Fuzzy});
    classes[5].queries.push_back({corpus.common() + " " + corpus.rare(), SearchType::TokenizedAnd});
    classes[6].queries.push_back(
        {texts[corpus.pick(texts.size())], SearchType::ExactCiRootPriority});
    const std::string& common = corpus.common();
    classes[7].queries.push_back({common.size() >= 3 ? common : "meeting", SearchType::Smart});
    classes[8].queries.push_back({rare.substr(0, 2), SearchType::Smart});
  }
  return classes;
}

struct Timing {
  double p50 = 0, p99 = 0;
  size_t samples = 0;
};

Timing time_queries(Connection& conn, const std::vector<Query>& queries, size_t samples) {
  std::vector<double> ms;
  for (size_t i = 0; i < std::min(samples, queries.size()); ++i) {
    const auto start = Clock::now();
    auto hits =
        ulv_server::queries::search_with_type(conn, queries[i].text, queries[i].type, 20, 0, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!hits.ok()) std::abort();
    benchmark::DoNotOptimize(hits);
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99), ms.size()};
}

bool g_over_target = false;

void verdict(bool ok) {
  std::cout << (ok ? " ok" : " OVER TARGET");
  if (!ok) g_over_target = true;
}

void search_at(const std::filesystem::path& dir, int cells, size_t scan_samples) {
  Corpus corpus;
  std::vector<std::string> texts;
  Connection conn = open_database(dir / ("search-" + std::to_string(cells) + ".sqlite"));
  drop_index(conn);
  fill(conn, corpus, cells, texts);
  const auto classes = make_queries(corpus, texts);

  std::map<std::string, Timing> scan;
  for (const auto& c : classes) scan[c.name] = time_queries(conn, c.queries, scan_samples);
  const auto build_start = Clock::now();
  if (!ulv_server::queries::ensure_search_index(conn).ok()) std::abort();
  const double build_s = std::chrono::duration<double>(Clock::now() - build_start).count();

  std::cout << "\n"
            << cells << " cells (index built once in " << std::fixed << std::setprecision(1)
            << build_s << " s)\n"
            << std::left << std::setw(24) << "query" << std::right << std::setw(10) << "p50 ms"
            << std::setw(10) << "p99 ms" << std::setw(12) << "scan p50" << std::setw(10)
            << "scan p99" << std::setw(12) << "p99 ratio"
            << "  (samples index/scan)\n";
  for (const auto& c : classes) {
    const Timing index = time_queries(conn, c.queries, c.queries.size());
    const Timing& base = scan[c.name];
    const double ratio = index.p99 > 0 ? base.p99 / index.p99 : 0;
    std::cout << std::left << std::setw(24) << c.name << std::right << std::setprecision(2)
              << std::setw(10) << index.p50 << std::setw(10) << index.p99 << std::setw(12)
              << base.p50 << std::setw(10) << base.p99 << std::setw(11) << std::setprecision(1)
              << ratio << "x  (" << index.samples << "/" << base.samples << ")";
    if (cells >= 1'000'000 && c.held_to_target) {
      verdict(index.p99 < 20.0 && ratio >= 20.0);
    } else if (!c.held_to_target) {
      std::cout << " (not held to the targets)";
    }
    std::cout << "\n";
  }
}

// Saves cells one by one, as the server does (one transaction each), alternating between a
// file with the index and one without so that both see the same disk and load.
void save_cost(const std::filesystem::path& dir) {
  constexpr int kCells = 100'000;
  constexpr int kSaves = 400;
  Corpus corpus;
  std::vector<std::string> texts;
  Connection with = open_database(dir / "save-with.sqlite");
  Connection without = open_database(dir / "save-without.sqlite");
  drop_index(without);
  fill(with, corpus, kCells, texts);
  fill(without, corpus, kCells, texts);

  auto existing_ids = [](Connection& conn) {
    std::vector<Uuid> ids;
    auto stmt = conn.prepare("SELECT id FROM cells ORDER BY random() LIMIT 2000");
    while (stmt->step().value_or(false)) ids.push_back(*Uuid::parse(*stmt->text(0)));
    return ids;
  };
  const std::vector<Uuid> ids_with = existing_ids(with);
  const std::vector<Uuid> ids_without = existing_ids(without);

  auto record = [&](const Uuid& id) {
    ulv_server::types::CellRecord cell;
    cell.id = id;
    cell.type = ulv_server::types::CellType::markdown();
    cell.content = corpus.text();
    cell.created_at = cell.updated_at = base::Timestamp::now();
    return cell;
  };
  auto save = [&](Connection& conn, const Uuid& id, double& total) {
    std::vector<ulv_server::types::CellRecord> records = {record(id)};
    const auto start = Clock::now();
    if (!ulv_server::queries::save_cell_records(conn, records).ok()) std::abort();
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  // Edits of existing cells and new cells, half each.
  double t_with = 0, t_without = 0;
  for (int i = 0; i < kSaves; ++i) {
    const bool edit = i % 2 == 0;
    save(with, edit ? ids_with[static_cast<size_t>(i)] : Uuid::generate_v4(), t_with);
    save(without, edit ? ids_without[static_cast<size_t>(i)] : Uuid::generate_v4(), t_without);
  }
  // The same inside one transaction: the index's own work, without the disk flush per save.
  double b_with = 0, b_without = 0;
  for (Connection* conn : {&with, &without}) (void)conn->execute_batch("BEGIN");
  for (int i = 0; i < kSaves; ++i) {
    const bool edit = i % 2 == 0;
    const size_t k = static_cast<size_t>(kSaves + i);
    save(with, edit ? ids_with[k] : Uuid::generate_v4(), b_with);
    save(without, edit ? ids_without[k] : Uuid::generate_v4(), b_without);
  }
  for (Connection* conn : {&with, &without}) (void)conn->execute_batch("COMMIT");

  const double ratio = t_with / t_without;
  std::cout << "\ncell save at " << kCells << " cells, " << kSaves
            << " saves each (half edits, half new cells)\n"
            << std::setprecision(3) << "  one transaction per save: " << t_with / kSaves
            << " ms with the index, " << t_without / kSaves
            << " ms without = " << std::setprecision(2) << ratio << "x (target <= 1.30x)";
  verdict(ratio <= 1.3);
  std::cout << "\n"
            << std::setprecision(3) << "  all in one transaction:   " << b_with / kSaves
            << " ms with the index, " << b_without / kSaves
            << " ms without = " << std::setprecision(2) << b_with / b_without << "x (shown only)\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ulv-bench-search-" + Uuid::generate_v4().to_string());
  std::filesystem::create_directories(dir);
  search_at(dir, 100'000, 60);
  search_at(dir, 1'000'000, 15);
  save_cost(dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return g_over_target ? 1 : 0;
}
