// Migrating a legacy DuckDB file of 100,000 cells into SQLite, against the least any program
// must do for the same result: bare SQLite calls that write the same rows, already read and in
// memory, into the same tables of a new file in one transaction, build the same indexes, leave
// the file in WAL mode, sync it, rename it into place and sync its folder, as the migration
// does. The two run by turns; the figures are the medians of their turns, and the target is on
// the median of the turns' own ratios: the migration takes at most 1.15 times the bare write.
// The plain DuckDB read of the same table is shown beside them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "bench/paired.hpp"
#include "bench/targets.hpp"
#include "src/migration/duckdb.hpp"
#include "src/migration/legacy_migration.hpp"
#include "src/migration/target_schema.hpp"

namespace {

namespace fs = std::filesystem;
using ulvane::db_migration::DuckConnection;

constexpr int kCells = 100'000;

// The folder of the generated legacy file; removed at exit (kept off the heap's destructors,
// which run before atexit handlers registered later).
const fs::path* g_bench_dir = nullptr;

void remove_bench_dir() {
  std::error_code ignored;
  if (g_bench_dir) fs::remove_all(*g_bench_dir, ignored);
}

// The generated legacy file, made once per process.
const fs::path& legacy_file() {
  static const fs::path* path = [] {
    std::string pattern = (fs::temp_directory_path() / "ulvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_bench_dir = new fs::path(pattern);
    std::atexit(remove_bench_dir);
    auto* file = new fs::path(*g_bench_dir / "cells.db");
    auto db = DuckConnection::open(*file, false);
    if (!db) std::abort();
    auto made = db->execute(
        "CREATE TABLE cells AS SELECT "
        "  uuid()::VARCHAR AS id, 'markdown' AS type, "
        "  'Cell number ' || i || ' with a line of ordinary note text in it' AS content, "
        "  ('[\"tag' || (i % 10) || '\"]')::JSON AS tags, '{\"marked\":false}'::JSON AS "
        "properties, "
        "  NULL::VARCHAR AS ref_id, md5(CAST(i // 10 AS VARCHAR)) AS parent_id, "
        "  md5(CAST(i - 1 AS VARCHAR)) AS previous_sibling_id, 'desktop' AS creator, "
        "  TIMESTAMPTZ '2024-01-01 00:00:00+00' + to_seconds(i) AS created_at, "
        "  TIMESTAMPTZ '2024-06-01 12:00:00.5+08' + to_seconds(i) AS updated_at "
        "FROM range(" +
        std::to_string(kCells) + ") t(i)");
    if (!made) {
      std::cerr << made.error() << "\n";
      std::abort();
    }
    return file;
  }();
  return *path;
}

struct NullStream : std::ostream {
  NullStream() : std::ostream(nullptr) {}
};

// The rows of the legacy file as the migration writes them, read once (untimed) for the bare
// write.
using Rows = std::vector<std::array<std::string, 11>>;

Rows read_rows(const fs::path& legacy) {
  Rows rows;
  auto db = DuckConnection::open(legacy, true);
  if (!db) std::abort();
  auto result = db->query(
      "SELECT id, type, content, CAST(tags AS VARCHAR), CAST(properties AS VARCHAR), ref_id, "
      "parent_id, previous_sibling_id, creator, strftime(created_at AT TIME ZONE 'UTC', "
      "'%Y-%m-%dT%H:%M:%S+00:00'), strftime(updated_at AT TIME ZONE 'UTC', "
      "'%Y-%m-%dT%H:%M:%S.%g+00:00') FROM cells");
  if (!result) {
    std::cerr << result.error() << "\n";
    std::abort();
  }
  while (result->next_chunk()) {
    for (idx_t row = 0; row < result->chunk_size(); ++row) {
      auto& values = rows.emplace_back();
      for (idx_t c = 0; c < 11; ++c) {
        if (!result->is_null(c, row)) values[c] = std::string(result->bytes(c, row));
      }
    }
  }
  return rows;
}

bool sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return synced;
}

// The floor under the migration: bare SQLite calls that write `rows` into the same tables of a
// new file in one transaction, build the same indexes, switch the file to WAL, sync it once,
// rename it into place and sync the folder, so that the file is there complete after a crash,
// as the migration's is. Empty on success, else what failed.
std::string bare_write(const Rows& rows, const fs::path& target) {
  fs::path work = target;
  work += ".writing";
  sqlite3* db = nullptr;
  if (sqlite3_open(work.c_str(), &db) != SQLITE_OK) return "open";
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-131072; PRAGMA journal_mode=MEMORY",
               nullptr, nullptr, nullptr);
  if (!ulvane::db_migration::init_target_tables(db)) {
    sqlite3_close(db);
    return "schema";
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO cells (id, type, content, tags, properties, ref_id, "
                     "parent_id, previous_sibling_id, creator, created_at, updated_at) VALUES "
                     "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(id) DO NOTHING",
                     -1, &insert, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string failed;
  for (const auto& values : rows) {
    sqlite3_reset(insert);
    for (int c = 0; c < 11; ++c) {
      const std::string& v = values[static_cast<size_t>(c)];
      if (v.empty())
        sqlite3_bind_null(insert, c + 1);
      else
        sqlite3_bind_text(insert, c + 1, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    if (sqlite3_step(insert) != SQLITE_DONE && failed.empty()) failed = sqlite3_errmsg(db);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  {
    // As the migration does: the disk starts on the rows while the indexes are built.
    const int fd = ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      ::close(fd);
    }
  }
  if (failed.empty() && !ulvane::db_migration::init_target_indexes(db)) failed = "indexes";
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (!failed.empty()) return failed;
  if (!sync_path(work, O_RDONLY)) return "sync";
  std::error_code ec;
  fs::rename(work, target, ec);
  if (ec) return "rename";
  if (!sync_path(target.parent_path(), O_RDONLY | O_DIRECTORY)) return "folder sync";
  return {};
}

// The migration and the bare write by turns, each into a file that does not exist yet (the
// previous ones are removed, untimed, between the two), so that both see the same load.
void BM_MigrateVsBareWrite(benchmark::State& state) {
  const fs::path& legacy = legacy_file();
  const Rows rows = read_rows(legacy);
  const fs::path migrated = legacy.parent_path() / "cells.sqlite";
  const fs::path bare = legacy.parent_path() / "bare.sqlite";
  NullStream quiet;
  std::string error;
  auto remove_targets = [&] {
    fs::remove(migrated);
    fs::remove(bare);
  };
  remove_targets();
  ulv_bench::paired(
      state,
      [&] {
        if (!ulvane::db_migration::migrate_if_needed(legacy, migrated, quiet) && error.empty()) {
          // Once more with its messages, to say why.
          fs::remove(migrated);
          (void)ulvane::db_migration::migrate_if_needed(legacy, migrated, std::cerr);
          error = "migration failed";
        }
      },
      [&] {
        std::string failed = bare_write(rows, bare);
        if (!failed.empty() && error.empty()) error = "bare write: " + failed;
      },
      ulv_bench::wall_us, remove_targets);
  remove_targets();
  if (!error.empty()) state.SkipWithError(error.c_str());
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_MigrateVsBareWrite)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opens the file and reads every value of SELECT * once.
void BM_PlainSelect(benchmark::State& state) {
  const fs::path& legacy = legacy_file();
  for (auto _ : state) {
    auto db = DuckConnection::open(legacy, true);
    auto result = db->query("SELECT * FROM cells");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    size_t bytes = 0;
    idx_t columns = result->column_count();
    while (result->next_chunk()) {
      for (idx_t row = 0; row < result->chunk_size(); ++row) {
        for (idx_t c = 0; c < columns; ++c) {
          if (result->is_null(c, row)) continue;
          auto type = result->column_type(c);
          if (type == DUCKDB_TYPE_VARCHAR)
            bytes += result->bytes(c, row).size();
          else
            bytes += 8;
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  ulv_bench::Targets targets;
  const auto* pair = reporter.find("BM_MigrateVsBareWrite");
  if (pair && pair->counters.contains("ratio")) {
    std::printf("migration %.0f ms, bare SQLite write %.0f ms (medians of turns)\n",
                pair->counters.at("measured_us") / 1000, pair->counters.at("baseline_us") / 1000);
  }
  // Each turn's ratio: the machine's speed, which swings by up to a half from one turn to the
  // next on a shared host, then weighs on both halves of a turn alike.
  if (pair && pair->counters.contains("turn_ratio")) {
    targets.at_most("migration / bare SQLite write (median of turns)",
                    pair->counters.at("turn_ratio"), 1.15);
  } else {
    targets.not_measured("migration / bare SQLite write (median of turns)");
  }
  // Not a target: the DuckDB read alone.
  const auto* plain = reporter.find("BM_PlainSelect");
  if (pair && pair->counters.contains("measured_us") && plain && plain->real_time > 0) {
    std::printf("migration / plain SELECT *: %.2fx\n",
                pair->counters.at("measured_us") / 1000 / plain->real_time);
  }
  return targets.exit_code();
}
