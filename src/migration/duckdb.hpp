#pragma once
// A thin owner of DuckDB handles: a database, a connection on it, and a query result read
// chunk by chunk. Used to read legacy files (and by tests to write them).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "src/migration/duckdb_c_api.hpp"

namespace ulvane::db_migration {

using base::Result;

class DuckResult;

// DuckDB's own name of a column type ("UUID", "UBIGINT", ...), for messages.
std::string type_name(duckdb_type type);

class DuckConnection {
 public:
  // Opens the file (creating it unless read_only) and connects to it. `threads` limits the
  // threads DuckDB runs queries on; 0 lets it use every core.
  static Result<DuckConnection> open(const std::filesystem::path& path, bool read_only,
                                     int threads = 0);

  // Runs statements whose results are not needed.
  Result<void> execute(const std::string& sql);
  // Prepares `sql`, binds `params` as text (parameter 1, 2, ...) and runs it.
  Result<DuckResult> query(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  struct Handles;
  explicit DuckConnection(std::shared_ptr<Handles> handles) : handles_(std::move(handles)) {}
  std::shared_ptr<Handles> handles_;
};

// The result of one query. Rows are visited one chunk at a time:
//   while (result.next_chunk()) for (idx_t r = 0; r < result.chunk_size(); ++r) ...
class DuckResult {
 public:
  DuckResult(DuckResult&& other) noexcept;
  DuckResult& operator=(DuckResult&&) = delete;
  ~DuckResult();

  idx_t column_count();
  duckdb_type column_type(idx_t column);

  // False at the end of the rows, and when producing them failed: see error().
  bool next_chunk();
  idx_t chunk_size() const { return chunk_size_; }
  // Why the rows ended early; rows are produced as they are fetched, so errors can come late.
  const std::optional<std::string>& error() const { return error_; }

  bool is_null(idx_t column, idx_t row) const;
  // VARCHAR and BLOB values; valid until the next chunk.
  std::string_view bytes(idx_t column, idx_t row) const;
  // Any integer column up to 64 bits (UBIGINT is not accepted by the caller's check).
  int64_t integer(idx_t column, idx_t row) const;

 private:
  friend class DuckConnection;
  DuckResult() = default;

  duckdb_result result_{};
  bool owned_ = false;
  duckdb_data_chunk chunk_ = nullptr;
  idx_t chunk_size_ = 0;
  std::vector<duckdb_type> types_;
  std::vector<void*> data_;
  std::vector<uint64_t*> validity_;
  std::optional<std::string> error_;
};

}  // namespace ulvane::db_migration
