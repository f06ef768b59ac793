// Cell-store reads and writes on a generated database of 100,000 cells (plus the wide parents
// of the append case), each beside the plain SQLite statement doing the same work, measured in
// the same run:
//
//   BM_get_cell_tree_10k  get_cell_tree of a 10,001-cell subtree; baseline: one prepared
//                         primary-key SELECT per cell of the tree, each row made a CellRecord
//   BM_find_children_1k   find_children of a parent with 1,000 children; baseline: the same
//                         two-column SELECT, its rows read as text
//   BM_create_1k          1,000 creates under random parents, each committed on its own;
//                         baseline: a plain INSERT of the same row, each committed on its own
//   BM_append/N           200 appends under a parent with N children (10, 1,000, 100,000) in
//                         one transaction, rolled back after; their CPU time must not grow
//                         with N
//
// The counters give the time of one operation (op_us), of its baseline (base_us) and their
// ratio; the targets are checked after the table (see bench/targets.hpp).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "bench/targets.hpp"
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
constexpr int kAppendSizes[] = {10, 1'000, 100'000};

// Targets: the store's own layers over plain SQLite doing the same work, and how much dearer
// an append under 100,000 children may be than under 10 (flat, within the noise of a busy
// machine; a lookup that tests every child costs hundreds of times more there).
constexpr double kTreeTarget = 1.5;
constexpr double kChildrenTarget = 1.5;
constexpr double kCreateTarget = 1.5;
constexpr double kAppendFlatTarget = 1.5;

struct Fixture {
  std::filesystem::path dir;
  db::Connection conn;
  Uuid tree_root;
  std::vector<Uuid> tree_ids;
  Uuid wide_parent;
  std::vector<Uuid> wide_ids;
  std::vector<Uuid> all_ids;
  std::map<int, Uuid> append_parents;  // by number of children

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
    // Parents for the append case; their children are not among the create case's parents.
    std::size_t before_append_parents = all_ids.size();
    std::vector<std::pair<int, Uuid>> parents;
    for (int n : kAppendSizes) parents.emplace_back(n, add(std::nullopt, std::nullopt));
    for (auto& [n, parent] : parents) {
      append_parents[n] = parent;
      add_children(parent, n, nullptr);
    }
    all_ids.resize(before_append_parents);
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

// Takes rows a case added back out, so that later cases see the generated data only.
void remove_cells(const std::vector<std::string>& ids) {
  auto& f = fixture();
  auto tx = db::Transaction::begin(f.conn);
  for (const auto& id : ids) {
    if (!f.conn.execute("DELETE FROM cells WHERE id = ?1", id).ok()) std::abort();
  }
  if (!tx.ok() || !tx->commit().ok()) std::abort();
}

// The counters give the time of one operation, of the baseline over the same work, and their
// ratio.
void report(benchmark::State& state, double op_seconds, double baseline_seconds, double ops) {
  state.counters["op_us"] = op_seconds / ops * 1e6;
  state.counters["base_us"] = baseline_seconds / ops * 1e6;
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

// The statement find_children runs, with its rows read as text and nothing else done.
double two_column_select(const Uuid& parent, std::size_t expected) {
  auto& f = fixture();
  return timed([&] {
    auto stmt = std::move(f.conn
                              .prepare("SELECT id, previous_sibling_id FROM cells WHERE parent_id "
                                       "= ?1 AND deleted_at IS NULL")
                              .value());
    (void)stmt.bind(1, parent.to_string());
    std::size_t rows = 0, bytes = 0;
    while (*stmt.step()) {
      bytes += stmt.text(0)->size() + stmt.optional_text(1)->value_or("").size();
      ++rows;
    }
    if (rows != expected) std::abort();
    benchmark::DoNotOptimize(bytes);
  });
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
    base += two_column_select(f.wide_parent, f.wide_ids.size());
  }
  report(state, op, base, static_cast<double>(state.iterations()));
}

// Creates under random parents, each committed on its own; the baseline inserts the same kind
// of row under the same parent, on its own commit too, right after each create, so that both
// see the same load on the disk. Both rows are removed after.
void BM_create_1k(benchmark::State& state) {
  auto& f = fixture();
  constexpr int kCreates = 1'000;
  std::mt19937 rng(7);
  double op = 0, base = 0, creates = 0;
  for (auto _ : state) {
    std::vector<std::string> created;
    created.reserve(2 * kCreates);
    for (int i = 0; i < kCreates; ++i) {
      const Uuid& parent = f.all_ids[rng() % f.all_ids.size()];
      op += timed([&] {
        auto cell =
            queries::create_markdown_cell(f.conn, "new", parent, std::nullopt, std::nullopt);
        if (!cell.ok()) std::abort();
        created.push_back(cell->cell.id.to_string());
      });
      base += timed([&] {
        std::string id = Uuid::generate_v4().to_string();
        auto done = f.conn.execute(
            "INSERT INTO cells (id, type, content, tags, parent_id, previous_sibling_id, creator, "
            "created_at, updated_at) VALUES (?1, 'markdown', 'new', '[]', ?2, NULL, NULL, ?3, ?3)",
            id, parent.to_string(), "2024-01-01T00:00:00+00:00");
        if (!done.ok()) std::abort();
        created.push_back(std::move(id));
      });
    }
    creates += kCreates;
    state.PauseTiming();
    remove_cells(created);
    state.ResumeTiming();
  }
  report(state, op, base, creates);
}

// Appends under a parent with state.range(0) children inside one transaction, rolled back
// after, so every iteration starts from the same children. Nothing is committed, so the CPU
// time is the cost of the lookups and writes themselves (wall time here is mostly the load of
// the machine).
constexpr int kAppends = 200;
void BM_append(benchmark::State& state) {
  auto& f = fixture();
  const Uuid parent = f.append_parents.at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!f.conn.execute_batch("BEGIN").ok()) std::abort();
    for (int i = 0; i < kAppends; ++i) {
      auto cell = queries::create_markdown_cell(f.conn, "new", parent, std::nullopt, std::nullopt);
      if (!cell.ok()) std::abort();
    }
    if (!f.conn.execute_batch("ROLLBACK").ok()) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

}  // namespace

BENCHMARK(BM_get_cell_tree_10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_find_children_1k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_create_1k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_append)
    ->Unit(benchmark::kMillisecond)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(100'000)
    ->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fixture();  // the data is made before any timing
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  ulv_bench::Targets targets;
  targets.ratio_at_most(reporter, "BM_get_cell_tree_10k", "get_cell_tree / primary-key SELECTs",
                        kTreeTarget);
  targets.ratio_at_most(reporter, "BM_find_children_1k",
                        "find_children / the same two-column SELECT", kChildrenTarget);
  targets.ratio_at_most(reporter, "BM_create_1k", "create / plain INSERT, each committed",
                        kCreateTarget);
  const auto* few = reporter.find("BM_append/10/");
  const auto* many = reporter.find("BM_append/100000/");
  if (few && many && few->cpu_time > 0) {
    std::printf("append, CPU per cell: %.1f us under 10 children, %.1f us under 100,000\n",
                few->cpu_time * 1e3 / kAppends, many->cpu_time * 1e3 / kAppends);
    targets.at_most("append under 100,000 children / under 10 (CPU)",
                    many->cpu_time / few->cpu_time, kAppendFlatTarget);
  } else {
    targets.not_measured("append under 100,000 children / under 10");
  }
  return targets.exit_code();
}
