// Searches of every class on the cell store's trigram index at 100,000 and 1,000,000 cells,
// against the same searches by a program with SQLite alone: an FTS5 table with the trigram
// tokenizer over the same texts, asked with the same LIKE patterns for the rows the answer
// needs: every matching row with its text where the answer is ranked or sorted over all of
// them, the first 20 for a word too short for the index (patterns under three characters scan
// that table, as FTS5 does). Then the resident memory of the cell service (its readers, its
// searching connection and its writer) under a mixed load of searches, tree reads and saves,
// against the size of the file; and the cost of a cell save with the index against the same
// save without it.
//
// The generated database is a mix of Markdown-ish notes: common words (each in about a tenth
// of all cells), words of a large vocabulary (each in about a hundred cells at 1,000,000),
// two-character CJK words, roots with children, some tasks. Every query class runs many
// different queries once each (p50 and p99 over them).
// Targets at 1,000,000 cells, for every class but common words (which cost in proportion to
// their hits): p99 under 20 ms, and at most twice the FTS5 table's p99 or at most 5 ms above it
// (what every search pays and the bare query does not: its snapshot, the check that the index
// is in place, the ranking of the page and the plain text of its hits). Resident memory
// under the mixed load below 1.5 times the file. A save at most 1.3 times as costly with the
// index (median of three rounds).
//
// ULV_BENCH_DATA names a folder that keeps the generated files for the next run (they take
// minutes to make at 1,000,000 cells); without it everything lives in a temporary folder that
// is removed at the end.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/schema.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/queries/search_index.hpp"

namespace {

namespace fs = std::filesystem;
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

// UTF-8 of one code point of the basic CJK block.
std::string ideograph(char32_t code) {
  std::string out;
  out += static_cast<char>(0xE0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (code & 0x3F));
  return out;
}

class Corpus {
 public:
  // The vocabularies are the same for every seed; `seed` chooses the texts and queries.
  explicit Corpus(uint32_t seed) : rng_(7) {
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
    // Two ideographs of 400: about a hundred cells share each word at 1,000,000 cells.
    std::uniform_int_distribution<int> han(0, 399);
    for (int i = 0; i < 4'000; ++i) {
      cjk_.push_back(ideograph(0x4E00 + 37 * han(rng_)) + ideograph(0x4E00 + 37 * han(rng_)));
    }
    rng_.seed(seed);
  }

  std::string text() {
    std::uniform_int_distribution<int> length(3, 24), shape(0, 9), kind(0, 19);
    std::string out;
    for (int w = length(rng_); w > 0; --w) {
      if (!out.empty()) out += ' ';
      const int k = kind(rng_);
      out += k < 14 ? common() : k < 19 ? rare() : cjk();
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
  const std::string& cjk() { return cjk_[pick(cjk_.size())]; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> rare_;
  std::vector<std::string> cjk_;
};

Connection open_database(const fs::path& path) {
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

// Every 997th text is remembered for the exact queries.
constexpr int kTextEvery = 997;

// Fills the file with `cells` cells.
void fill(Connection& conn, Corpus& corpus, int cells) {
  (void)conn.execute_batch("BEGIN");
  std::optional<std::string> root;
  const std::string now = base::to_rfc3339(base::Timestamp::now());
  for (int i = 0; i < cells; ++i) {
    const std::string id = Uuid::generate_v4().to_string();
    const bool is_root = i % 20 == 0;
    const char* properties = i % 7 == 0 ? R"({"task":{"status":"todo"}})" : "{}";
    (void)conn.execute(
        "INSERT INTO cells (id, content, properties, parent_id, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        id, corpus.text(), properties, is_root ? std::nullopt : root, now);
    if (is_root) root = id;
  }
  (void)conn.execute_batch("COMMIT");
}

std::vector<std::string> remembered_texts(Connection& conn) {
  std::vector<std::string> texts;
  auto stmt = conn.prepare("SELECT content FROM cells WHERE (rowid - 1) % ?1 = 0 ORDER BY rowid");
  if (!stmt.ok() || !stmt->bind(1, kTextEvery).ok()) std::abort();
  while (stmt->step().value_or(false)) texts.push_back(*stmt->text(0));
  return texts;
}

// The cell database of `cells` cells with its index, and beside it the FTS5 table of the same
// texts; both made once per data folder.
struct Files {
  fs::path cells, anchor;
};

Files database_files(const fs::path& dir, int cells) {
  const Files files{dir / ("cells-" + std::to_string(cells) + ".sqlite"),
                    dir / ("fts5-" + std::to_string(cells) + ".sqlite")};
  const fs::path done = dir / ("made-" + std::to_string(cells));
  if (fs::exists(done)) return files;
  for (const fs::path& f : {files.cells, files.anchor}) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f.string() + suffix);
  }
  {
    Corpus corpus(7);
    Connection conn = open_database(files.cells);
    drop_index(conn);
    fill(conn, corpus, cells);
    const auto start = Clock::now();
    if (!ulv_server::queries::ensure_search_index(conn).ok()) std::abort();
    std::cout << "index built over " << cells << " cells in " << std::fixed
              << std::setprecision(1)
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    (void)conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  {
    auto conn = Connection::open(files.anchor.string());
    if (!conn.ok()) std::abort();
    auto made = conn->execute_batch(
        "CREATE VIRTUAL TABLE texts USING fts5(content, tokenize='trigram');"
        " ATTACH DATABASE '" + files.cells.string() + "' AS source;"
        " INSERT INTO texts(rowid, content) SELECT rowid, content FROM source.cells;"
        " INSERT INTO texts(texts) VALUES ('optimize'); DETACH DATABASE source;");
    if (!made.ok()) {
      std::cerr << made.error() << "\n";
      std::abort();
    }
  }
  std::ofstream(done) << "ok\n";
  return files;
}

struct Query {
  std::string text;
  SearchType type;
};

struct QueryClass {
  std::string name;
  bool held_to_target;
  std::vector<Query> queries;
  // Whether the answer is the best of the first matches (words too short for the index) rather
  // than of all of them.
  bool first_matches = false;
};

std::vector<QueryClass> make_queries(const std::vector<std::string>& texts) {
  Corpus corpus(11);
  std::vector<QueryClass> classes = {
      {"smart word", true, {}},
      {"smart two words", true, {}},
      {"smart prefix", true, {}},
      {"smart no hit", true, {}},
      {"smart short", true, {}, true},
      {"smart one letter", true, {}, true},
      {"smart CJK two chars", true, {}, true},
      {"smart CJK one char", true, {}, true},
      {"fuzzy word", true, {}},
      {"tokenized_and", true, {}},
      {"exact_ci_root_priority", true, {}},
      {"smart common word", false, {}},
  };
  for (int i = 0; i < 200; ++i) {
    const std::string rare = corpus.rare();
    const std::string cjk = corpus.cjk();
    classes[0].queries.push_back({rare, SearchType::Smart});
    classes[1].queries.push_back({corpus.rare() + " " + corpus.common(), SearchType::Smart});
    classes[2].queries.push_back({rare.substr(0, 4), SearchType::Smart});
    classes[3].queries.push_back({"zq" + rare, SearchType::Smart});
    classes[4].queries.push_back({rare.substr(i % 3, 2), SearchType::Smart});
    classes[5].queries.push_back({rare.substr(i % 5, 1), SearchType::Smart});
    classes[6].queries.push_back({cjk, SearchType::Smart});
    classes[7].queries.push_back({cjk.substr(3 * (i % 2), 3), SearchType::Smart});
    classes[8].queries.push_back({corpus.rare(), SearchType::Fuzzy});
    classes[9].queries.push_back({corpus.common() + " " + corpus.rare(), SearchType::TokenizedAnd});
    classes[10].queries.push_back(
        {texts[corpus.pick(texts.size())], SearchType::ExactCiRootPriority});
    const std::string& common = corpus.common();
    classes[11].queries.push_back({common.size() >= 3 ? common : "meeting", SearchType::Smart});
  }
  return classes;
}

struct Timing {
  double p50 = 0, p99 = 0;
};

Timing percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99)};
}

Timing time_queries(Connection& conn, const std::vector<Query>& queries) {
  std::vector<double> ms;
  for (const Query& q : queries) {
    const auto start = Clock::now();
    auto hits = ulv_server::queries::search_with_type(conn, q.text, q.type, 20, 0, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!hits.ok()) std::abort();
    benchmark::DoNotOptimize(hits);
  }
  return percentiles(std::move(ms));
}

// The same queries on the FTS5 table: the rows that hold the words the search needs (every
// token for the smart and tokenized searches, the whole text for the exact one), each read
// with its text. All of them, as an answer ranked or sorted over all matches needs them all;
// the first 20 for a word too short for the index, whose answer ranks the first matches.
Timing time_anchor(Connection& conn, const std::vector<Query>& queries, bool first_matches) {
  std::vector<double> ms;
  for (const Query& q : queries) {
    std::vector<std::string> patterns;
    std::string sql = "SELECT rowid, content FROM texts WHERE ";
    if (q.type == SearchType::ExactCiRootPriority) {
      patterns.push_back("%" + q.text + "%");
      sql += "content LIKE ?1 AND lower(trim(content)) = lower(trim(?2))";
    } else {
      std::string rest = q.text;
      for (size_t blank; !rest.empty(); rest = blank == std::string::npos ? "" : rest.substr(blank + 1)) {
        blank = rest.find(' ');
        const std::string token = rest.substr(0, blank);
        patterns.push_back("%" + token + "%");
        if (patterns.size() > 1) sql += " AND ";
        // Under three characters the trigram index cannot help, and this SQLite's FTS5 fails
        // on such a LIKE beside another: the text is matched as an expression instead.
        const bool short_token = std::count_if(token.begin(), token.end(), [](char ch) {
                                   return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                                 }) < 3;
        sql += std::string(short_token ? "(content || '')" : "content") + " LIKE ?" +
               std::to_string(patterns.size());
      }
    }
    if (first_matches) sql += " LIMIT 20";
    const auto start = Clock::now();
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) std::abort();
    for (size_t i = 0; i < patterns.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), patterns[i]);
    if (q.type == SearchType::ExactCiRootPriority) (void)stmt->bind(2, q.text);
    size_t bytes = 0;
    while (stmt->step().value_or(false)) bytes += stmt->text(1)->size();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(bytes);
  }
  return percentiles(std::move(ms));
}

bool g_over_target = false;

void verdict(bool ok) {
  std::cout << (ok ? " ok" : " OVER TARGET");
  if (!ok) g_over_target = true;
}

void search_at(const fs::path& dir, int cells) {
  const Files files = database_files(dir, cells);
  Connection conn = open_database(files.cells);
  auto anchor = Connection::open(files.anchor.string());
  if (!anchor.ok()) std::abort();
  const auto classes = make_queries(remembered_texts(conn));
  // A few untimed queries of each class first, so that both start from a warm page cache.
  for (const auto& c : classes) {
    const std::vector<Query> some(c.queries.begin(), c.queries.begin() + 20);
    time_queries(conn, some);
    time_anchor(*anchor, some, c.first_matches);
  }

  std::cout << "\n"
            << cells << " cells, 20 hits a query, " << classes.front().queries.size()
            << " queries a class\n"
            << std::left << std::setw(24) << "query" << std::right << std::setw(10) << "p50 ms"
            << std::setw(10) << "p99 ms" << std::setw(12) << "FTS5 p50" << std::setw(10)
            << "FTS5 p99" << std::setw(14) << "p99 / FTS5\n";
  for (const auto& c : classes) {
    const Timing ours = time_queries(conn, c.queries);
    const Timing base = time_anchor(*anchor, c.queries, c.first_matches);
    const double ratio = base.p99 > 0 ? ours.p99 / base.p99 : 0;
    std::cout << std::left << std::setw(24) << c.name << std::right << std::fixed
              << std::setprecision(2) << std::setw(10) << ours.p50 << std::setw(10) << ours.p99
              << std::setw(12) << base.p50 << std::setw(10) << base.p99 << std::setw(12)
              << ratio << "x";
    if (cells >= 1'000'000 && c.held_to_target) {
      std::cout << " (targets: p99 < 20 ms, <= 2x or +5 ms)";
      verdict(ours.p99 < 20.0 && (ratio <= 2.0 || ours.p99 <= base.p99 + 5.0));
    } else if (!c.held_to_target) {
      std::cout << " (not held to the targets)";
    }
    std::cout << "\n";
  }
}

// ---- Resident memory under a mixed load ----

int64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
  }
  return -1;
}

// Runs in a process of its own (the benchmark starts itself again), so that nothing but the
// cell service counts: eight threads search (every class), read trees and cells and save new
// cells for `seconds`, then the process reports its resident memory.
int memory_load(const fs::path& file, int seconds) {
  std::vector<Uuid> roots;
  std::vector<std::string> texts;
  {
    auto conn = Connection::open(file.string());
    if (!conn.ok()) return 2;
    auto stmt = conn->prepare("SELECT id FROM cells WHERE parent_id IS NULL ORDER BY random() LIMIT 2000");
    while (stmt->step().value_or(false)) roots.push_back(*Uuid::parse(*stmt->text(0)));
    texts = remembered_texts(*conn);
  }
  auto service = ulv_server::cell_manager::WebCellManager::open(file.string());
  if (!service.ok()) return 2;
  const auto classes = make_queries(texts);
  const int64_t idle_kib = status_kib("VmRSS");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> operations{0};
  std::vector<Uuid> saved;
  std::mutex saved_mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t));
      Corpus corpus(static_cast<uint32_t>(100 + t));
      while (!stop) {
        const int what = static_cast<int>(rng() % 10);
        if (what < 5) {
          const auto& c = classes[rng() % classes.size()];
          const Query& q = c.queries[rng() % c.queries.size()];
          (void)service->search_with_type(q.text, std::string(q.type.as_str()), 20, 0, false);
        } else if (what < 8) {
          (void)service->get_tree(roots[rng() % roots.size()]);
        } else if (what < 9) {
          (void)service->get_cell(roots[rng() % roots.size()]);
        } else {
          ulv_server::types::CellRecord cell;
          cell.id = Uuid::generate_v4();
          cell.type = ulv_server::types::CellType::markdown();
          cell.content = corpus.text();
          cell.created_at = cell.updated_at = base::Timestamp::now();
          if (service->save_cell_records({cell}).ok()) {
            std::lock_guard lock(saved_mutex);
            saved.push_back(cell.id);
          }
        }
        ++operations;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  const int64_t rss = status_kib("VmRSS"), peak = status_kib("VmHWM");
  const int64_t file_rss = status_kib("RssFile"), anon = status_kib("RssAnon");
  // The saved cells go again, so that the file stays as it was made.
  (void)service->run([&](Connection& c) -> ulv_server::Result<void> {
    for (const Uuid& id : saved) ULV_TRY(c.execute("DELETE FROM cells WHERE id = ?1", id.to_string()));
    return {};
  });
  std::printf("%lld %lld %lld %lld %lld %lld\n", static_cast<long long>(idle_kib),
              static_cast<long long>(rss), static_cast<long long>(peak),
              static_cast<long long>(file_rss), static_cast<long long>(anon),
              static_cast<long long>(operations.load()));
  return 0;
}

void memory_under_load(const fs::path& dir, int cells) {
  const Files files = database_files(dir, cells);
  constexpr int kSeconds = 20;
  const std::string command = fmt::format("'{}' --memory-load='{}' --seconds={}",
                                          fs::read_symlink("/proc/self/exe").string(),
                                          files.cells.string(), kSeconds);
  FILE* child = popen(command.c_str(), "r");
  long long idle = 0, rss = 0, peak = 0, file_rss = 0, anon = 0, operations = 0;
  bool read = false;
  // The figures are the last line, after the service's log lines.
  char line[512];
  while (child && std::fgets(line, sizeof line, child)) {
    read = std::sscanf(line, "%lld %lld %lld %lld %lld %lld", &idle, &rss, &peak, &file_rss,
                       &anon, &operations) == 6;
  }
  const int status = child ? pclose(child) : -1;
  const double file_mb = static_cast<double>(fs::file_size(files.cells)) / 1e6;
  std::cout << "\nresident memory of the cell service at " << cells << " cells (file "
            << std::setprecision(0) << file_mb << " MB), " << kSeconds
            << " s of mixed load from 8 threads (half searches, trees, cells, saves)\n";
  if (!read || status != 0) {
    std::cout << "  not measured OVER TARGET\n";
    g_over_target = true;
    return;
  }
  const double ratio = static_cast<double>(rss) / 1e3 / file_mb;
  std::cout << "  idle " << idle / 1024 << " MiB; after " << operations << " operations "
            << rss / 1024 << " MiB (" << file_rss / 1024 << " MiB of it mapped file, " << anon / 1024
            << " MiB private), peak " << peak / 1024 << " MiB\n"
            << "  resident / file: " << std::setprecision(2) << ratio << "x (target < 1.50x)";
  verdict(ratio < 1.5 && static_cast<double>(peak) / 1e3 / file_mb < 1.5);
  std::cout << "\n";
}

// ---- Saves ----

// Saves cells one by one, as the server does (one transaction each), alternating between a
// file with the index and one without so that both see the same disk and load. Three rounds;
// the target holds for their median.
void save_cost(const fs::path& dir) {
  constexpr int kCells = 100'000;
  constexpr int kSaves = 400;
  Corpus corpus(7);
  const fs::path with_path = dir / "save-with.sqlite", without_path = dir / "save-without.sqlite";
  for (const fs::path& f : {with_path, without_path}) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f.string() + suffix);
  }
  Connection with = open_database(with_path);
  Connection without = open_database(without_path);
  drop_index(without);
  fill(with, corpus, kCells);
  fill(without, corpus, kCells);
  (void)ulv_server::queries::catch_up_search_index(with);

  auto existing_ids = [](Connection& conn) {
    std::vector<Uuid> ids;
    auto stmt = conn.prepare("SELECT id FROM cells ORDER BY random() LIMIT 4000");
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

  std::cout << "\ncell save at " << kCells << " cells, " << kSaves
            << " saves a round (half edits, half new cells), one transaction each\n";
  std::vector<double> ratios;
  size_t next = 0;
  for (int round = 0; round < 3; ++round) {
    double t_with = 0, t_without = 0;
    for (int i = 0; i < kSaves; ++i, ++next) {
      const bool edit = i % 2 == 0;
      // Which file goes first alternates too.
      if (i % 4 < 2) {
        save(with, edit ? ids_with[next] : Uuid::generate_v4(), t_with);
        save(without, edit ? ids_without[next] : Uuid::generate_v4(), t_without);
      } else {
        save(without, edit ? ids_without[next] : Uuid::generate_v4(), t_without);
        save(with, edit ? ids_with[next] : Uuid::generate_v4(), t_with);
      }
    }
    ratios.push_back(t_with / t_without);
    std::cout << "  round " << round + 1 << ": " << std::setprecision(3) << t_with / kSaves
              << " ms with the index, " << t_without / kSaves << " ms without = "
              << std::setprecision(2) << ratios.back() << "x\n";
  }
  std::sort(ratios.begin(), ratios.end());
  std::cout << "  median: " << ratios[1] << "x (target <= 1.30x)";
  verdict(ratios[1] <= 1.3);
  std::cout << "\n";
  for (const fs::path& f : {with_path, without_path}) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f.string() + suffix);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The memory load's own process.
  if (argc >= 3 && std::string_view(argv[1]).starts_with("--memory-load=") &&
      std::string_view(argv[2]).starts_with("--seconds=")) {
    return memory_load(std::string(argv[1]).substr(14), std::stoi(std::string(argv[2]).substr(10)));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* kept = std::getenv("ULV_BENCH_DATA");
  const fs::path dir = kept && *kept ? fs::path(kept)
                                     : fs::temp_directory_path() /
                                           ("ulv-bench-search-" + Uuid::generate_v4().to_string());
  fs::create_directories(dir);
  search_at(dir, 100'000);
  search_at(dir, 1'000'000);
  memory_under_load(dir, 1'000'000);
  save_cost(dir);
  if (!kept || !*kept) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  return g_over_target ? 1 : 0;
}
