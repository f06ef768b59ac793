#include "src/migration/legacy_migration.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/time.hpp"
#include "src/migration/target_schema.hpp"

namespace ulvane::db_migration {

namespace fs = std::filesystem;
using base::fail;

namespace {

std::mutex g_failure_mutex;
std::optional<std::string> g_failure;

bool path_exists(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The first `size` bytes of the file, or fewer when it is shorter or unreadable.
std::string read_header(const fs::path& path, size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in) return {};
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool is_duckdb_file(const fs::path& path) {
  std::string header = read_header(path, 12);
  return header.size() >= 12 && header.compare(8, 4, "DUCK") == 0;
}

bool is_sqlite_file(const fs::path& path) {
  static constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  return read_header(path, 16) == kMagic;
}

fs::path temporary_path_for(const fs::path& target) {
  fs::path temp = target;
  temp += ".migrating";
  return temp;
}

void remove_database_files(const fs::path& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path file = path;
    file += suffix;
    fs::remove(file, ignored);
  }
}

// --- SQLite target -----------------------------------------------------------------------

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Result<SqliteStatement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(sqlite3_errmsg(db));
  }
  return SqliteStatement(statement);
}

Result<void> set_wal_mode(sqlite3* db) {
  auto statement = prepare(db, "PRAGMA journal_mode=WAL");
  ULV_TRY(statement);
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  auto mode = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  if (mode == nullptr || std::string_view(mode) != "wal") {
    return fail("could not switch to WAL mode (still {})", mode ? mode : "unknown");
  }
  return {};
}

// Asks the kernel to start writing the file's dirty pages, without waiting for them.
void start_writeback(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

Result<void> sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("opening {} to sync it: {}", path.string(), std::strerror(errno));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return fail("syncing {}: {}", path.string(), std::strerror(error));
  return {};
}

// A row value for the INSERT: NULL, text or bytes, or an integer.
struct Value {
  enum Kind { kNull, kText, kBlob, kInteger } kind = kNull;
  std::string_view bytes;
  int64_t integer = 0;
};

Result<void> insert_row(sqlite3* db, sqlite3_stmt* insert, const std::vector<Value>& values) {
  // Every parameter is bound again below, so the previous row's need no clearing.
  sqlite3_reset(insert);
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    const Value& v = values[i];
    int rc = SQLITE_OK;
    switch (v.kind) {
      case Value::kNull:
        rc = sqlite3_bind_null(insert, index);
        break;
      case Value::kText:
        rc = sqlite3_bind_text64(insert, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
      case Value::kBlob:
        // A zero-length blob must still be a blob, not NULL.
        rc = v.bytes.empty() ? sqlite3_bind_zeroblob(insert, index, 0)
                             : sqlite3_bind_blob64(insert, index, v.bytes.data(), v.bytes.size(),
                                                   SQLITE_STATIC);
        break;
      case Value::kInteger:
        rc = sqlite3_bind_int64(insert, index, v.integer);
        break;
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  }
  if (sqlite3_step(insert) != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return {};
}

// --- Reading legacy rows -----------------------------------------------------------------

bool is_text_type(duckdb_type type) {
  return type == DUCKDB_TYPE_VARCHAR;
}
bool is_bytes_type(duckdb_type type) {
  return type == DUCKDB_TYPE_BLOB || type == DUCKDB_TYPE_VARCHAR;
}
bool is_integer_type(duckdb_type type) {
  switch (type) {
    case DUCKDB_TYPE_TINYINT:
    case DUCKDB_TYPE_SMALLINT:
    case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT:
    case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT:
    case DUCKDB_TYPE_UINTEGER:
      return true;
    default:
      return false;
  }
}

// How one column of a legacy SELECT is read.
struct ColumnRule {
  const char* name;
  Value::Kind kind;
  bool nullable;
  // A time read as two result columns: microseconds since the epoch (BIGINT) where DuckDB has
  // that number and it stands for a year from 1 to 9999, else the value as text. The number
  // arrives as an integer Value for the row's transform to write as text.
  bool instant = false;
};

// The SELECT expressions of an instant column (see ColumnRule::instant) of a TIMESTAMP or
// TIMESTAMPTZ legacy column: the number needs neither DuckDB's time-zone-aware text nor a
// parse of that text.
std::string instant_select(std::string_view column) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999999Z
  constexpr std::string_view kRange = "BETWEEN -62135596800000000 AND 253402300799999999";
  return fmt::format(
      "CASE WHEN isfinite({0}) AND epoch_us({0}) {1} THEN epoch_us({0}) END,\n"
      "                CASE WHEN isfinite({0}) AND epoch_us({0}) {1} THEN NULL "
      "ELSE CAST({0} AS VARCHAR) END",
      column, kRange);
}

// Checks the result's column types against the rules before any row is read.
Result<void> check_columns(DuckResult& result, const std::vector<ColumnRule>& rules) {
  idx_t expected = 0;
  for (const auto& rule : rules) expected += rule.instant ? 2 : 1;
  if (result.column_count() != expected) {
    return fail("expected {} columns, got {}", expected, result.column_count());
  }
  idx_t c = 0;
  for (const auto& rule : rules) {
    if (rule.instant) {
      if (!is_integer_type(result.column_type(c)) || !is_text_type(result.column_type(c + 1))) {
        return fail("column {} has an unsupported type ({})", rule.name,
                    type_name(result.column_type(c)));
      }
      c += 2;
      continue;
    }
    duckdb_type type = result.column_type(c++);
    bool ok = rule.kind == Value::kText      ? is_text_type(type)
              : rule.kind == Value::kBlob    ? is_bytes_type(type)
              : rule.kind == Value::kInteger ? is_integer_type(type)
                                             : true;
    if (!ok) return fail("column {} has an unsupported type ({})", rule.name, type_name(type));
  }
  return {};
}

// Reads the value of `rule` at result column `column` (and the one after it for an instant).
Result<Value> read_value(const DuckResult& result, idx_t column, idx_t row,
                         const ColumnRule& rule) {
  if (rule.instant) {
    if (!result.is_null(column, row))
      return Value{Value::kInteger, {}, result.integer(column, row)};
    ++column;
  }
  if (result.is_null(column, row)) {
    if (!rule.nullable) return fail("column {} is NULL", rule.name);
    return Value{};
  }
  Value v;
  v.kind = rule.kind;
  if (rule.kind == Value::kInteger)
    v.integer = result.integer(column, row);
  else
    v.bytes = result.bytes(column, row);
  return v;
}

// The shape every table step shares: skip a missing table, then copy every row inside one
// transaction. `transform` may rewrite a row's values before the INSERT (it owns `scratch`).
using Transform = void (*)(std::vector<Value>& values, std::vector<std::string>& scratch,
                           std::ostream& out);

struct TableStep {
  const char* table;
  std::string select;
  const char* insert;
  std::vector<ColumnRule> columns;
  Transform transform = nullptr;
};

// True (after saying so) when the legacy file has no such table.
bool skip_missing_table(DuckConnection& legacy, const char* table, std::ostream& out) {
  if (legacy_table_exists(legacy, table)) return false;
  out << fmt::format("[db_migration]   {} table not found in source, skipping\n", table);
  return true;
}

// Rows read and transformed, their bytes owned: what the reading thread hands to the writing
// one, part of a chunk or a whole one at a time.
struct RowBatch {
  struct Owned {
    Value::Kind kind;
    int64_t integer;
    size_t offset, size;  // text and bytes: where in the arena
  };
  std::string arena;
  std::vector<Owned> values;  // rows x columns
  size_t rows = 0;

  // Row `row` as values for the INSERT, valid while the batch lives and stays in place.
  void row_values(size_t row, std::vector<Value>& out) const {
    const Owned* owned = values.data() + row * out.size();
    for (size_t c = 0; c < out.size(); ++c) {
      out[c].kind = owned[c].kind;
      out[c].integer = owned[c].integer;
      out[c].bytes = std::string_view(arena.data() + owned[c].offset, owned[c].size);
    }
  }
  void clear() {
    arena.clear();
    values.clear();
    rows = 0;
  }
};

// Reads the result on a thread of its own while the caller writes what it has read: reading
// and writing each take a share of the time, and so overlap. The batches waiting for the
// writer hold a bounded number of bytes (a table of large blobs must not be read into memory
// whole), and written batches come back to be filled again.
class BatchReader {
 public:
  BatchReader(DuckResult& result, const TableStep& step, std::ostream& out)
      : result_(result), step_(step), out_(out), thread_([this] { read_all(); }) {}
  ~BatchReader() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next batch; none at the end or after a failure (then error() says which).
  std::optional<RowBatch> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) return std::nullopt;
    RowBatch batch = std::move(ready_.front());
    ready_.pop_front();
    waiting_bytes_ -= batch.arena.size();
    changed_.notify_all();
    return batch;
  }
  // Gives a written batch back for the reader to fill again.
  void recycle(RowBatch batch) {
    if (batch.arena.capacity() > kBatchBytes * 2) return;  // one row of a large blob: let it go
    batch.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpare) spare_.push_back(std::move(batch));
  }
  // Why reading ended early; to be asked after next() has answered none.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // A batch ends at the end of a chunk or once it holds this many bytes; the reader waits
  // while the batches not yet taken hold kWaitingBytes.
  static constexpr size_t kBatchBytes = size_t{1} << 20;
  static constexpr size_t kWaitingBytes = size_t{16} << 20;
  static constexpr size_t kSpare = 4;

  RowBatch fresh_batch() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    RowBatch batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }

  void read_all() {
    uint64_t count = 0;
    std::vector<Value> values(step_.columns.size());
    std::vector<std::string> scratch;
    std::optional<std::string> error;
    RowBatch batch = fresh_batch();
    while (!error && result_.next_chunk()) {
      const idx_t rows = result_.chunk_size();
      for (idx_t row = 0; row < rows && !error; ++row) {
        idx_t column = 0;
        for (size_t c = 0; c < step_.columns.size(); ++c) {
          auto value = read_value(result_, column, row, step_.columns[c]);
          if (!value) {
            error = fmt::format("{} row {}: {}", step_.table, count + 1, value.error());
            break;
          }
          values[c] = *value;
          column += step_.columns[c].instant ? 2 : 1;
        }
        if (error) break;
        if (step_.transform) step_.transform(values, scratch, out_);
        for (const Value& v : values) {
          batch.values.push_back({v.kind, v.integer, batch.arena.size(), v.bytes.size()});
          batch.arena.append(v.bytes);
        }
        ++batch.rows;
        ++count;
        if (batch.arena.size() >= kBatchBytes || row + 1 == rows) {
          if (!hand_over(std::move(batch))) return;
          batch = fresh_batch();
        }
      }
    }
    if (!error && result_.error()) {
      error = fmt::format("reading {} stopped after {} rows: {}", step_.table, count,
                          *result_.error());
    }
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
  }

  // False when the writer gave up.
  bool hand_over(RowBatch batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_bytes_ < kWaitingBytes || stopped_; });
    if (stopped_) return false;
    waiting_bytes_ += batch.arena.size();
    ready_.push_back(std::move(batch));
    changed_.notify_all();
    return true;
  }

  DuckResult& result_;
  const TableStep& step_;
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RowBatch> ready_;
  size_t waiting_bytes_ = 0;
  std::vector<RowBatch> spare_;
  bool done_ = false;
  bool stopped_ = false;
  std::optional<std::string> error_;
  std::thread thread_;  // last: it starts once the rest is in place
};

Result<void> copy_table(DuckConnection& legacy, sqlite3* target, const TableStep& step,
                        std::ostream& out) {
  auto result = legacy.query(step.select);
  if (!result) return fail("reading {}: {}", step.table, result.error());
  ULV_TRY(std::move(check_columns(*result, step.columns)).with_context(step.table));
  auto insert = prepare(target, step.insert);
  if (!insert) return fail("preparing insert into {}: {}", step.table, insert.error());

  ULV_TRY(exec_sql(target, "BEGIN DEFERRED"));
  uint64_t count = 0;
  auto rows = [&]() -> Result<void> {
    BatchReader reader(*result, step, out);
    std::vector<Value> values(step.columns.size());
    while (auto batch = reader.next()) {
      for (size_t row = 0; row < batch->rows; ++row) {
        batch->row_values(row, values);
        auto inserted = insert_row(target, insert->get(), values);
        if (!inserted) return fail("{} row {}: {}", step.table, count + 1, inserted.error());
        ++count;
      }
      reader.recycle(std::move(*batch));
    }
    if (reader.error()) return fail(*reader.error());
    return {};
  }();
  if (!rows) {
    (void)exec_sql(target, "ROLLBACK");
    return rows;
  }
  ULV_TRY(exec_sql(target, "COMMIT"));
  out << fmt::format("[db_migration]   {}: {} rows migrated\n", step.table, count);
  return {};
}

// The declared type of each column of the legacy cells table, by column name.
Result<std::map<std::string, std::string, std::less<>>> legacy_cell_columns(
    DuckConnection& legacy) {
  auto result = legacy.query(
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = ?",
      {"cells"});
  if (!result) return fail("reading the columns of cells: {}", result.error());
  if (result->column_count() != 2 || !is_text_type(result->column_type(0)) ||
      !is_text_type(result->column_type(1))) {
    return fail("reading the columns of cells: unexpected answer");
  }
  std::map<std::string, std::string, std::less<>> columns;
  while (result->next_chunk()) {
    for (idx_t row = 0; row < result->chunk_size(); ++row) {
      if (result->is_null(0, row) || result->is_null(1, row)) continue;
      columns.emplace(result->bytes(0, row), result->bytes(1, row));
    }
  }
  if (result->error()) return fail("reading the columns of cells: {}", *result->error());
  return columns;
}

// Cells: empty JSON for missing tags and properties, timestamps in UTC RFC 3339 text.
// Values are in the INSERT's order (creator already placed).
void transform_cell(std::vector<Value>& v, std::vector<std::string>& scratch, std::ostream& out) {
  if (v[3].kind == Value::kNull) v[3] = Value{Value::kText, "[]"};
  if (v[4].kind == Value::kNull) v[4] = Value{Value::kText, "{}"};
  scratch.resize(2);
  for (int i = 0; i < 2; ++i) {
    Value& ts = v[9 + i];
    if (ts.kind == Value::kNull) continue;
    if (ts.kind == Value::kInteger) {
      // Microseconds since the epoch (an instant column).
      const int64_t seconds = ts.integer / 1'000'000 - (ts.integer % 1'000'000 < 0 ? 1 : 0);
      const auto micros = static_cast<uint32_t>(ts.integer - seconds * 1'000'000);
      scratch[i].clear();
      base::append_timestamp(scratch[i], base::Timestamp{seconds, micros * 1000},
                             base::UtcSuffix::Offset);
    } else {
      scratch[i] = *normalize_timestamp(std::string(ts.bytes), out);
    }
    ts = Value{Value::kText, scratch[i]};
  }
}

Result<void> copy_cells(DuckConnection& legacy, sqlite3* target, std::ostream& out) {
  if (skip_missing_table(legacy, "cells", out)) return {};
  auto columns = legacy_cell_columns(legacy);
  ULV_TRY(columns);
  const bool has_creator = columns->contains("creator");
  out << fmt::format("[db_migration]   cells table has creator column: {}\n", has_creator);

  TableStep step;
  step.table = "cells";
  step.insert =
      "INSERT INTO cells\n"
      "                    (id, type, content, tags, properties, ref_id, parent_id,\n"
      "                     previous_sibling_id, creator, created_at, updated_at)\n"
      "                 VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)\n"
      "                 ON CONFLICT(id) DO NOTHING";
  step.transform = transform_cell;
  step.columns = {{"id", Value::kText, false},        {"type", Value::kText, false},
                  {"content", Value::kText, false},   {"tags", Value::kText, true},
                  {"properties", Value::kText, true}, {"ref_id", Value::kText, true},
                  {"parent_id", Value::kText, true},  {"previous_sibling_id", Value::kText, true},
                  {"creator", Value::kText, true},    {"created_at", Value::kText, true},
                  {"updated_at", Value::kText, true}};
  // Times stored as timestamps are read as numbers; any other type as its text.
  auto time_select = [&](ColumnRule& rule) {
    auto type = columns->find(rule.name);
    if (type != columns->end() &&
        (type->second == "TIMESTAMP WITH TIME ZONE" || type->second == "TIMESTAMP")) {
      rule.instant = true;
      return instant_select(rule.name);
    }
    return fmt::format("CAST({} AS VARCHAR)", rule.name);
  };
  // Without a creator column the SELECT yields a constant NULL in its place, so both layouts
  // read into the INSERT's column order. Every other column is read as text whatever its
  // declared type (UUID identifiers, an ENUM type, ...).
  step.select = fmt::format(
      "SELECT CAST(id AS VARCHAR), CAST(type AS VARCHAR), CAST(content AS VARCHAR),\n"
      "                CAST(tags AS VARCHAR),\n"
      "                CAST(properties AS VARCHAR),\n"
      "                CAST(ref_id AS VARCHAR), CAST(parent_id AS VARCHAR),\n"
      "                CAST(previous_sibling_id AS VARCHAR),\n"
      "                CAST({} AS VARCHAR),\n"
      "                {},\n"
      "                {}\n"
      "         FROM cells",
      has_creator ? "creator" : "NULL", time_select(step.columns[9]),
      time_select(step.columns[10]));
  return copy_table(legacy, target, step, out);
}

Result<void> copy_blobs(DuckConnection& legacy, sqlite3* target, std::ostream& out) {
  TableStep step;
  step.table = "blobs";
  // The bytes are read as they are (BLOB, or VARCHAR); every other column is cast to the
  // target's type, so a UUID id or an unsigned size reads too.
  step.select =
      "SELECT CAST(id AS VARCHAR), CAST(mime_type AS VARCHAR), data, CAST(size AS BIGINT), "
      "CAST(created_at AS VARCHAR) FROM blobs";
  step.insert =
      "INSERT INTO blobs (id, mime_type, data, size, created_at)\n"
      "             VALUES (?1,?2,?3,?4,?5)\n"
      "             ON CONFLICT(id) DO NOTHING";
  step.columns = {{"id", Value::kText, false},
                  {"mime_type", Value::kText, false},
                  {"data", Value::kBlob, false},
                  {"size", Value::kInteger, false},
                  {"created_at", Value::kText, false}};
  if (skip_missing_table(legacy, step.table, out)) return {};
  return copy_table(legacy, target, step, out);
}

Result<void> copy_app_data(DuckConnection& legacy, sqlite3* target, std::ostream& out) {
  TableStep step;
  step.table = "app_data";
  step.select =
      "SELECT CAST(key AS VARCHAR), CAST(value AS VARCHAR), CAST(created_at AS VARCHAR), "
      "CAST(updated_at AS VARCHAR) FROM app_data";
  step.insert =
      "INSERT INTO app_data (key, value, created_at, updated_at)\n"
      "             VALUES (?1,?2,?3,?4)\n"
      "             ON CONFLICT(key) DO NOTHING";
  step.columns = {{"key", Value::kText, false},
                  {"value", Value::kText, false},
                  {"created_at", Value::kText, false},
                  {"updated_at", Value::kText, false}};
  if (skip_missing_table(legacy, step.table, out)) return {};
  return copy_table(legacy, target, step, out);
}

// Reads every table of the legacy DuckDB file into a new SQLite file at `work_path`.
Result<void> migrate_duckdb(const fs::path& legacy_path, const fs::path& work_path,
                            const fs::path& target_path, std::ostream& out) {
  out << fmt::format("[db_migration] opening DuckDB: {}\n", legacy_path.string());
  // One thread: the rows are read on a thread of their own while the writer writes, and the
  // writer, not the read, sets the pace; more threads would only take cores from it.
  auto legacy = DuckConnection::open(legacy_path, /*read_only=*/true, /*threads=*/1);
  if (!legacy) return fail("opening DuckDB: {}", legacy.error());

  out << fmt::format("[db_migration] opening SQLite: {}\n", target_path.string());
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(work_path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb target(raw);
  if (rc != SQLITE_OK) {
    return fail("opening SQLite: {}", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }

  // The file is renamed into place only when complete, so nothing needs to reach the disk
  // before the end, and a failed copy is deleted whole: the rows go straight into the file
  // (an in-memory journal only for rollbacks) instead of through a write-ahead log and a
  // checkpoint, and a large cache keeps the pages in memory until the commit.
  out << "[db_migration] initializing SQLite schema\n";
  ULV_TRY(
      exec_sql(target.get(),
               "PRAGMA synchronous=OFF; PRAGMA cache_size=-131072; PRAGMA journal_mode=MEMORY;"));
  ULV_TRY(init_target_tables(target.get()).with_context("initializing SQLite schema"));

  out << "[db_migration] migrating cells table...\n";
  ULV_TRY(copy_cells(*legacy, target.get(), out));
  out << "[db_migration] migrating blobs table...\n";
  ULV_TRY(copy_blobs(*legacy, target.get(), out));
  out << "[db_migration] migrating app_data table...\n";
  ULV_TRY(copy_app_data(*legacy, target.get(), out));

  // Everything is read: DuckDB shuts down (which takes a while) on a thread of its own while
  // the indexes are built, and the disk writes the copied rows meanwhile, so that the sync at
  // the end waits for little more than the index pages.
  std::jthread closing([db = std::optional(std::move(legacy).value())]() mutable { db.reset(); });
  start_writeback(work_path);
  ULV_TRY(init_target_indexes(target.get()).with_context("indexing cells"));

  // The file is left in WAL mode, as the cell store runs it. Closing folds the (empty) log
  // into it; then one sync brings the whole file to the disk before it is renamed into place.
  // Syncs on the way would make it no safer: only the finished file is ever used.
  ULV_TRY(set_wal_mode(target.get()));
  if (sqlite3_close(target.release()) != SQLITE_OK) return fail("closing SQLite failed");
  return sync_file(work_path);
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

Result<int64_t> count_rows(sqlite3* db, const std::string& table) {
  auto statement = prepare(db, ("SELECT COUNT(*) FROM " + quoted_identifier(table)).c_str());
  if (!statement) return std::move(statement).take_error();
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  return sqlite3_column_int64(statement->get(), 0);
}

Result<SqliteDb> open_sqlite(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  return db;
}

// Copies a legacy SQLite file through SQLite itself: a database in WAL mode keeps committed
// rows in its -wal file until a checkpoint, so the main file's bytes alone can miss them. The
// copy is checked table by table against the snapshot it was taken from. Returns the size of
// the copy.
Result<uint64_t> copy_sqlite(const fs::path& legacy_path, const fs::path& work_path,
                             std::ostream& out) {
  auto legacy = open_sqlite(legacy_path, SQLITE_OPEN_READONLY);
  if (!legacy) return fail("opening the legacy file: {}", legacy.error());
  // A writer in the middle of a commit holds its lock only briefly.
  sqlite3_busy_timeout(legacy->get(), 5000);
  auto copy = open_sqlite(work_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!copy) return fail("creating the copy: {}", copy.error());

  // One read transaction: the counts and the copy see the same snapshot.
  ULV_TRY(exec_sql(legacy->get(), "BEGIN"));
  std::vector<std::pair<std::string, int64_t>> tables;
  {
    auto names = prepare(legacy->get(),
                         "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    if (!names) return fail("reading the legacy file: {}", names.error());
    int rc;
    while ((rc = sqlite3_step(names->get())) == SQLITE_ROW) {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(names->get(), 0));
      tables.emplace_back(text ? text : "", 0);
    }
    if (rc != SQLITE_DONE)
      return fail("reading the legacy file: {}", sqlite3_errmsg(legacy->get()));
  }
  for (auto& [table, count] : tables) {
    auto counted = count_rows(legacy->get(), table);
    if (!counted) return fail("reading {}: {}", table, counted.error());
    count = *counted;
  }

  sqlite3_backup* backup = sqlite3_backup_init(copy->get(), "main", legacy->get(), "main");
  if (backup == nullptr) return fail("copying: {}", sqlite3_errmsg(copy->get()));
  int stepped = sqlite3_backup_step(backup, -1);
  int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return fail("copying: {}", sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return fail("copying: {}", sqlite3_errmsg(copy->get()));
  (void)exec_sql(legacy->get(), "COMMIT");

  for (const auto& [table, expected] : tables) {
    auto copied = count_rows(copy->get(), table);
    if (!copied) return fail("checking {}: {}", table, copied.error());
    if (*copied != expected) {
      return fail("{} has {} rows in the legacy file but {} in the copy", table, expected, *copied);
    }
    out << fmt::format("[db_migration]   {}: {} rows copied\n", table, expected);
  }
  // Closing folds the copy's own write-ahead log into the file before it is renamed.
  if (sqlite3_close(copy->release()) != SQLITE_OK) return fail("closing the copy failed");
  std::error_code ec;
  auto size = fs::file_size(work_path, ec);
  if (ec) return fail(ec.message());
  return static_cast<uint64_t>(size);
}

// An exclusive lock on the folder of the target for the length of one migration. Two starts
// at once (the desktop and the stand-alone server) would otherwise build the same temporary
// file and delete each other's; the second waits here and then finds the target in place.
class FolderLock {
 public:
  FolderLock(const fs::path& folder, std::ostream& out) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      out << fmt::format("[db_migration] ⚠️  Could not lock {}: {}\n", folder.string(),
                         std::strerror(errno));
      return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    out << "[db_migration] another start is migrating this folder, waiting for it\n";
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

void record_failure(std::string line) {
  std::lock_guard lock(g_failure_mutex);
  g_failure = std::move(line);
}

// Renames the finished file to its name and syncs the folder, so that after a crash the file
// is there under its name and the migration does not run again over what was written since.
// The folder's sync is a best effort, as SQLite's own is: some file systems refuse it.
Result<void> move_into_place(const fs::path& work_path, const fs::path& target_path) {
  std::error_code ec;
  fs::rename(work_path, target_path, ec);
  if (ec) return fail(ec.message());
  const fs::path folder = target_path.parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return {};
}

}  // namespace

bool legacy_table_exists(DuckConnection& connection, const std::string& table) {
  auto result = connection.query(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_name = ?", {table});
  if (!result || result->column_count() != 1 || !is_integer_type(result->column_type(0)) ||
      !result->next_chunk() || result->is_null(0, 0)) {
    return false;
  }
  return result->integer(0, 0) > 0;
}

std::optional<std::string> take_failure_message() {
  std::lock_guard lock(g_failure_mutex);
  return std::exchange(g_failure, std::nullopt);
}

bool migrate_if_needed(const fs::path& legacy_path, const fs::path& target_path,
                       std::ostream& out) {
  FolderLock lock(target_path.parent_path(), out);
  bool legacy_exists = path_exists(legacy_path);
  bool target_exists = path_exists(target_path);
  out << fmt::format("[db_migration] checking: legacy={} (exists={}), target={} (exists={})\n",
                     legacy_path.string(), legacy_exists, target_path.string(), target_exists);
  if (target_exists) {
    out << "[db_migration] target already exists, skipping migration\n";
    return false;
  }
  if (!legacy_exists) {
    out << "[db_migration] legacy file does not exist, skipping migration\n";
    return false;
  }

  bool duckdb = is_duckdb_file(legacy_path);
  bool sqlite = is_sqlite_file(legacy_path);
  out << fmt::format("[db_migration] legacy file format: is_duckdb={}, is_sqlite={}\n", duckdb,
                     sqlite);

  const fs::path work_path = temporary_path_for(target_path);
  remove_database_files(work_path);  // left over from an interrupted start

  if (sqlite) {
    out << fmt::format(
        "[db_migration] 🔄 Legacy file is already SQLite, copying to new path: {} → {}\n",
        legacy_path.string(), target_path.string());
    auto copied = copy_sqlite(legacy_path, work_path, out);
    Result<void> placed = copied ? move_into_place(work_path, target_path) : Result<void>();
    if (!copied || !placed) {
      remove_database_files(work_path);
      std::string line = fmt::format("[db_migration] ⚠️  Failed to copy SQLite file: {}",
                                     copied ? placed.error() : copied.error());
      out << line << "\n";
      record_failure(std::move(line));
      return false;
    }
    out << fmt::format("[db_migration] ✅ SQLite file copied successfully ({} bytes)\n", *copied);
    return true;
  }
  if (!duckdb) {
    out << "[db_migration] legacy file is neither DuckDB nor SQLite, skipping\n";
    return false;
  }

  out << fmt::format(
      "[db_migration] 🔄 Detected legacy DuckDB database, migrating to SQLite: {} → {}\n",
      legacy_path.string(), target_path.string());
  auto migrated = migrate_duckdb(legacy_path, work_path, target_path, out);
  if (migrated) migrated = move_into_place(work_path, target_path);
  if (!migrated) {
    remove_database_files(work_path);
    std::string line = fmt::format(
        "[db_migration] ⚠️  Auto-migration failed: {}. Starting with an empty database.",
        migrated.error());
    out << line << "\n";
    record_failure(std::move(line));
    return false;
  }
  out << "[db_migration] ✅ Database migration complete\n";
  return true;
}

}  // namespace ulvane::db_migration
