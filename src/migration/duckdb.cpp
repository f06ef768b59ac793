/*
 * Wraps DuckDB's C API in owning C++ types and turns its error states into Results. A
 * DuckConnection either executes a statement for its effect or runs a query whose DuckResult is
 * read chunk by chunk. Cells are read in place from the current chunk, so next_chunk must have
 * returned true before is_null, bytes or integer is called. Error texts belong to the C objects,
 * which is why they are copied into a string before the object is destroyed.
 */
#include "src/migration/duckdb.hpp"

#include <iterator>
#include <string>
#include <thread>

namespace ulvane::db_migration {

using base::fail;

// The type's number is the index into the table, so an entry may not be left out or moved: 17
// gives VARCHAR. A number past the end, such as 40, gives "type number 40" instead of reading
// outside the table.
std::string type_name(duckdb_type type) {
  // In the order of the C API's numbering.
  static constexpr const char* kNames[] = {"INVALID",
                                           "BOOLEAN",
                                           "TINYINT",
                                           "SMALLINT",
                                           "INTEGER",
                                           "BIGINT",
                                           "UTINYINT",
                                           "USMALLINT",
                                           "UINTEGER",
                                           "UBIGINT",
                                           "FLOAT",
                                           "DOUBLE",
                                           "TIMESTAMP",
                                           "DATE",
                                           "TIME",
                                           "INTERVAL",
                                           "HUGEINT",
                                           "VARCHAR",
                                           "BLOB",
                                           "DECIMAL",
                                           "TIMESTAMP_S",
                                           "TIMESTAMP_MS",
                                           "TIMESTAMP_NS",
                                           "ENUM",
                                           "LIST",
                                           "STRUCT",
                                           "MAP",
                                           "UUID",
                                           "UNION",
                                           "BIT",
                                           "TIME WITH TIME ZONE",
                                           "TIMESTAMP WITH TIME ZONE",
                                           "UHUGEINT",
                                           "ARRAY",
                                           "ANY",
                                           "BIGNUM",
                                           "NULL"};
  auto index = static_cast<size_t>(type);
  if (index < std::size(kNames)) return kNames[index];
  return "type number " + std::to_string(index);
}

// Owns the two raw handles. The connection is closed before the database it belongs to, and a null
// handle is skipped, so a half-finished open can be cleaned up by the same destructor.
struct DuckConnection::Handles {
  duckdb_database database = nullptr;
  duckdb_connection connection = nullptr;
  ~Handles() {
    if (connection) duckdb_disconnect(&connection);
    if (database) duckdb_close(&database);
  }
};

Result<DuckConnection> DuckConnection::open(const std::filesystem::path& path, bool read_only,
                                            int threads) {
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) != DuckDBSuccess) return fail("could not create DuckDB config");
  if (read_only && duckdb_set_config(config, "access_mode", "READ_ONLY") != DuckDBSuccess) {
    duckdb_destroy_config(&config);
    return fail("could not set DuckDB access mode");
  }
  // Zero or a negative number leaves DuckDB's own default in place.
  if (threads > 0 &&
      duckdb_set_config(config, "threads", std::to_string(threads).c_str()) != DuckDBSuccess) {
    duckdb_destroy_config(&config);
    return fail("could not set DuckDB's number of threads");
  }
  auto handles = std::make_shared<Handles>();
  char* error = nullptr;
  auto state = duckdb_open_ext(path.c_str(), &handles->database, config, &error);
  // The configuration is needed only for the open call, so it is released here for success and
  // failure alike; the earlier returns release it themselves.
  duckdb_destroy_config(&config);
  if (state != DuckDBSuccess) {
    std::string message = error ? error : "could not open DuckDB database";
    if (error) duckdb_free(error);
    // Nulled so that the destructor of Handles does not close a database that was not opened.
    handles->database = nullptr;
    return fail(std::move(message));
  }
  if (duckdb_connect(handles->database, &handles->connection) != DuckDBSuccess) {
    // Only the connection is cleared: the database did open, and the destructor still closes it.
    handles->connection = nullptr;
    return fail("could not connect to DuckDB database");
  }
  return DuckConnection(std::move(handles));
}

Result<void> DuckConnection::execute(const std::string& sql) {
  duckdb_result result{};
  auto state = duckdb_query(handles_->connection, sql.c_str(), &result);
  std::string error;
  if (state != DuckDBSuccess) {
    const char* text = duckdb_result_error(&result);
    error = text ? text : "query failed";
  }
  // The result is destroyed on failure too, since DuckDB fills it in with the error text.
  duckdb_destroy_result(&result);
  if (state != DuckDBSuccess) return fail(std::move(error));
  return {};
}

Result<DuckResult> DuckConnection::query(const std::string& sql,
                                         const std::vector<std::string>& params) {
  duckdb_prepared_statement statement = nullptr;
  if (duckdb_prepare(handles_->connection, sql.c_str(), &statement) != DuckDBSuccess) {
    const char* text = duckdb_prepare_error(statement);
    std::string error = text ? text : "prepare failed";
    // A statement that failed to prepare still has to be destroyed, as it carries the error.
    duckdb_destroy_prepare(&statement);
    return fail(std::move(error));
  }
  for (idx_t i = 0; i < params.size(); ++i) {
    // DuckDB counts parameters from 1, so params[0] is bound to parameter 1. All values are bound
    // as text, and one value more than the statement has placeholders ends in the error below.
    if (duckdb_bind_varchar(statement, i + 1, params[i].c_str()) != DuckDBSuccess) {
      duckdb_destroy_prepare(&statement);
      return fail("could not bind parameter {}", i + 1);
    }
  }
  // A streaming result: rows are produced as chunks are fetched, so a large table (or one of
  // large blobs) is never held in memory whole.
  duckdb_pending_result pending = nullptr;
  if (duckdb_pending_prepared_streaming(statement, &pending) != DuckDBSuccess) {
    const char* text = pending ? duckdb_pending_error(pending) : nullptr;
    std::string error = text ? text : "query failed";
    duckdb_destroy_pending(&pending);
    duckdb_destroy_prepare(&statement);
    return fail(std::move(error));
  }
  // Run until the first rows are ready, so that an error raised meanwhile keeps its own text
  // (executing a failed pending result only says that it failed).
  while (true) {
    auto progress = duckdb_pending_execute_task(pending);
    if (progress == DUCKDB_PENDING_RESULT_READY) break;
    if (progress == DUCKDB_PENDING_ERROR) {
      const char* text = duckdb_pending_error(pending);
      std::string error = text ? text : "query failed";
      duckdb_destroy_pending(&pending);
      duckdb_destroy_prepare(&statement);
      return fail(std::move(error));
    }
    // No task is left for this thread while others may still be working, so it gives up its turn
    // instead of spinning. Any other unfinished state goes straight to the next task.
    if (progress == DUCKDB_PENDING_NO_TASKS_AVAILABLE) std::this_thread::yield();
  }
  DuckResult out;
  auto state = duckdb_execute_pending(pending, &out.result_);
  // Set before the state is looked at, so that the destructor of `out` also frees a result that
  // failed.
  out.owned_ = true;
  std::string error;
  if (state != DuckDBSuccess) {
    // The pending result holds the cause; the result only says that it failed.
    const char* text = duckdb_pending_error(pending);
    if (text == nullptr) text = duckdb_result_error(&out.result_);
    error = text ? text : "query failed";
  }
  duckdb_destroy_pending(&pending);
  duckdb_destroy_prepare(&statement);
  if (state != DuckDBSuccess) return fail(std::move(error));
  return out;
}

// The C result is copied as a plain struct, so for a moment two objects name the same memory.
// Clearing the source's ownership and chunk leaves one of them to free it.
DuckResult::DuckResult(DuckResult&& other) noexcept
    : result_(other.result_),
      owned_(other.owned_),
      chunk_(other.chunk_),
      chunk_size_(other.chunk_size_),
      types_(std::move(other.types_)),
      data_(std::move(other.data_)),
      validity_(std::move(other.validity_)),
      error_(std::move(other.error_)) {
  other.owned_ = false;
  other.chunk_ = nullptr;
  other.chunk_size_ = 0;
}

DuckResult::~DuckResult() {
  // The chunk goes before the result it was fetched from.
  if (chunk_) duckdb_destroy_data_chunk(&chunk_);
  if (owned_) duckdb_destroy_result(&result_);
}

idx_t DuckResult::column_count() {
  return duckdb_column_count(&result_);
}

duckdb_type DuckResult::column_type(idx_t column) {
  return duckdb_column_type(&result_, column);
}

// Releases the previous chunk first, which ends the life of the views that bytes returned for it.
// False means the end of the rows or a failure; in the second case error_ holds the text.
bool DuckResult::next_chunk() {
  if (chunk_) duckdb_destroy_data_chunk(&chunk_);
  chunk_ = nullptr;
  chunk_size_ = 0;
  // A moved-from result owns nothing and simply reports no more rows.
  if (!owned_) return false;
  // The column types are the same for all chunks, so they are read once, and integer relies on
  // them later.
  if (types_.empty()) {
    for (idx_t c = 0; c < column_count(); ++c) types_.push_back(column_type(c));
  }
  chunk_ = duckdb_fetch_chunk(result_);
  if (!chunk_) {
    if (const char* text = duckdb_result_error(&result_)) error_ = text;
    return false;
  }
  chunk_size_ = duckdb_data_chunk_get_size(chunk_);
  if (chunk_size_ == 0) return false;
  data_.assign(types_.size(), nullptr);
  validity_.assign(types_.size(), nullptr);
  // Keeps each column's raw pointers, so that reading a cell is an index and not another API call.
  // They are valid only as long as this chunk.
  for (idx_t c = 0; c < types_.size(); ++c) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk_, c);
    data_[c] = duckdb_vector_get_data(vector);
    validity_[c] = duckdb_vector_get_validity(vector);
  }
  return true;
}

bool DuckResult::is_null(idx_t column, idx_t row) const {
  uint64_t* validity = validity_[column];
  // DuckDB gives no mask at all when a column of the chunk has no nulls, so a null pointer means
  // that every row is valid.
  return validity != nullptr && !duckdb_validity_row_is_valid(validity, row);
}

std::string_view DuckResult::bytes(idx_t column, idx_t row) const {
  const auto& value = static_cast<const duckdb_string_t*>(data_[column])[row];
  uint32_t length = value.value.inlined.length;
  // Short strings sit inside the 16-byte value and longer ones behind a pointer: 12 bytes are read
  // inline, 13 through the pointer. The length has the same place in both forms, so it can be read
  // before the form is known. The bytes are not copied.
  if (length <= sizeof(value.value.inlined.inlined)) return {value.value.inlined.inlined, length};
  return {value.value.pointer.ptr, length};
}

int64_t DuckResult::integer(idx_t column, idx_t row) const {
  const void* data = data_[column];
  // The stored width has to match the column type: reading an INTEGER column as 64-bit would join
  // two rows into one value. Smaller types are widened with their own sign, so a UTINYINT of 200
  // stays 200. The default reads 8 bytes per row and fits columns stored that way, such as BIGINT.
  switch (types_[column]) {
    case DUCKDB_TYPE_TINYINT:
      return static_cast<const int8_t*>(data)[row];
    case DUCKDB_TYPE_SMALLINT:
      return static_cast<const int16_t*>(data)[row];
    case DUCKDB_TYPE_INTEGER:
      return static_cast<const int32_t*>(data)[row];
    case DUCKDB_TYPE_UTINYINT:
      return static_cast<const uint8_t*>(data)[row];
    case DUCKDB_TYPE_USMALLINT:
      return static_cast<const uint16_t*>(data)[row];
    case DUCKDB_TYPE_UINTEGER:
      return static_cast<const uint32_t*>(data)[row];
    default:
      return static_cast<const int64_t*>(data)[row];
  }
}

}  // namespace ulvane::db_migration
