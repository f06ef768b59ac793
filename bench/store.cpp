// Cell-store reads and writes on a generated 100,000-cell database, each beside a plain
// primary-key SELECT of the same rows measured in the same run.
//
//   BM_get_cell_tree_10k  get_cell_tree of a 10,001-cell subtree
//   BM_find_children_1k   find_children of a parent with 1,000 children
//   BM_create_10k         10,000 creates, appended under random parents
//
// The baseline reads the same rows one by one with one prepared primary-key SELECT; the
// counters give the time of one operation (op_us), of the baseline over the same rows
// (pk_select_us) and the ratio of the two.

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "server/src/db/connection.hpp"
#include "server/src/db/transaction.hpp"
#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/schema.hpp"

namespace {

using base::Uuid;
namespace db = ulv_server::db;
namespace queries = ulv_server::queries;

constexpr int kTotalCells = 100'000;

struct Fixture {
  std::filesystem::path dir;
  db::Connection conn;
  Uuid tree_root;
  std::vector<Uuid> tree_ids;
  Uuid wide_parent;
  std::vector<Uuid> wide_ids;
  std::vector<Uuid> all_ids;

  Fixture() {
    queries::logger(queries::kQueriesTarget)->set_level(spdlog::level::warn);
    dir = std::filesystem::temp_directory_path() / ("ulv-bench-store-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    conn = std::move(db::Connection::open((dir / "cells.sqlite").string()).value());
    if (!queries::init_database(conn).ok()) std::abort();
    generate();
  }
  ~Fixture() {
    conn = db::Connection();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void generate() {
    auto tx = db::Transaction::begin(conn);
    auto insert = std::move(conn.prepare("INSERT INTO cells (id, type, content, tags, properties, "
                                         "parent_id, previous_sibling_id, "
                                         "creator, created_at, updated_at) VALUES (?1, 'markdown', "
                                         "?2, '[\"tag\"]', ?3, ?4, ?5, "
                                         "'bench', ?6, ?6)")
                                .value());
    int counter = 0;
    auto add = [&](const std::optional<Uuid>& parent, const std::optional<Uuid>& previous) {
      Uuid id = Uuid::generate_v4();
      std::string time = fmt::format("2024-01-01T00:00:00.{:06}+00:00", counter % 1'000'000);
      std::string props =
          counter % 7 == 0 ? R"({"task":{"status":"todo","priority":"high"}})" : "{}";
      (void)insert.bind_all(id.to_string(),
                            fmt::format("Cell number {} with some **markdown** text", counter++),
                            props, parent ? std::optional(parent->to_string()) : std::nullopt,
                            previous ? std::optional(previous->to_string()) : std::nullopt, time);
      if (!insert.run().ok() || !insert.reset().ok()) std::abort();
      all_ids.push_back(id);
      return id;
    };
    auto add_children = [&](const Uuid& parent, int n, std::vector<Uuid>* out) {
      std::optional<Uuid> previous;
      std::vector<Uuid> kids;
      for (int i = 0; i < n; ++i) {
        previous = add(parent, previous);
        kids.push_back(*previous);
        if (out) out->push_back(*previous);
      }
      return kids;
    };

    // The tree: a root with 100 children of 99 children each (10,001 cells).
    tree_root = add(std::nullopt, std::nullopt);
    tree_ids.push_back(tree_root);
    for (const auto& child : add_children(tree_root, 100, &tree_ids)) {
      add_children(child, 99, &tree_ids);
    }
    // The wide parent with 1,000 children.
    wide_parent = add(std::nullopt, std::nullopt);
    wide_ids = add_children(wide_parent, 1000, nullptr);
    // The rest: roots of ten children each.
    while (static_cast<int>(all_ids.size()) < kTotalCells) {
      auto root = add(std::nullopt, std::nullopt);
      add_children(root, std::min<int>(10, kTotalCells - static_cast<int>(all_ids.size())),
                   nullptr);
    }
    if (!tx->commit().ok()) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads every id with one prepared primary-key SELECT of the cell columns, each row turned into
// a CellRecord as the store's reads do. Returns the seconds it took.
double pk_select(const std::vector<Uuid>& ids) {
  auto& f = fixture();
  auto start = std::chrono::steady_clock::now();
  auto stmt = std::move(
      f.conn.prepare(fmt::format("SELECT {} FROM cells WHERE id = ?1", queries::kCellColumns))
          .value());
  std::size_t bytes = 0;
  for (const auto& id : ids) {
    (void)stmt.bind(1, id.to_string());
    if (!*stmt.step()) std::abort();
    auto cell = queries::row_to_cell_record(stmt);
    bytes += cell->content.size();
    (void)stmt.reset();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double timed(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs the operation and then its baseline; the counters give the time of one
// operation, of the baseline over the same rows, and their ratio.
void report(benchmark::State& state, double op_seconds, double baseline_seconds, double ops) {
  state.counters["op_us"] = op_seconds / ops * 1e6;
  state.counters["pk_select_us"] = baseline_seconds / ops * 1e6;
  state.counters["ratio"] = op_seconds / baseline_seconds;
}

void BM_get_cell_tree_10k(benchmark::State& state) {
  auto& f = fixture();
  double op = 0, base = 0;
  for (auto _ : state) {
    op += timed([&] {
      auto tree = queries::get_cell_tree(f.conn, f.tree_root);
      if (!tree.ok() || tree->size() != f.tree_ids.size()) std::abort();
      benchmark::DoNotOptimize(tree->data());
    });
    base += pk_select(f.tree_ids);
  }
  report(state, op, base, static_cast<double>(state.iterations()));
}

void BM_find_children_1k(benchmark::State& state) {
  auto& f = fixture();
  double op = 0, base = 0;
  for (auto _ : state) {
    op += timed([&] {
      auto kids = queries::find_children(f.conn, f.wide_parent);
      if (!kids.ok() || kids->size() != f.wide_ids.size()) std::abort();
      benchmark::DoNotOptimize(kids->data());
    });
    base += pk_select(f.wide_ids);
  }
  report(state, op, base, static_cast<double>(state.iterations()));
}

// 10,000 creates, each appended under a random parent and committed on its own; the baseline
// reads the created rows back by primary key.
void BM_create_10k(benchmark::State& state) {
  auto& f = fixture();
  std::mt19937 rng(7);
  double op = 0, base = 0, creates = 0;
  for (auto _ : state) {
    std::vector<Uuid> created;
    created.reserve(10'000);
    op += timed([&] {
      for (int i = 0; i < 10'000; ++i) {
        const Uuid& parent = f.all_ids[rng() % f.all_ids.size()];
        auto cell =
            queries::create_markdown_cell(f.conn, "new", parent, std::nullopt, std::nullopt);
        if (!cell.ok()) std::abort();
        created.push_back(cell->cell.id);
      }
    });
    base += pk_select(created);
    creates += static_cast<double>(created.size());
  }
  report(state, op, base, creates);
}

}  // namespace

BENCHMARK(BM_get_cell_tree_10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_find_children_1k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_create_10k)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
