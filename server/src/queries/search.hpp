#pragma once
// Searching cell text: the plain list search and the mode searches with their hits.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/types/search.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

// The eight search modes, each chosen by its word.
class SearchType {
 public:
  enum Value : uint8_t {
    Fuzzy,
    Exact,
    ExactRoot,
    ExactRootCi,
    ExactCiRootPriority,
    Smart,
    TokenizedAnd,
    TokenizedOr,
  };
  constexpr SearchType(Value value = Smart) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Lower-cases the word (Unicode, untrimmed); any word that names no other mode is Smart.
  static SearchType from_str(std::string_view word);
  std::string_view as_str() const;

 private:
  Value value_;
};

// Case-insensitive (ASCII) substring match over live cells, newest update first.
Result<std::vector<types::CellRecord>> search_cells(db::Connection& conn, std::string_view query,
                                                    uint64_t limit, uint64_t offset);

// `deleted` turns the search to soft-deleted cells only.
Result<std::vector<types::SearchResultItem>> search_with_type(db::Connection& conn,
                                                              std::string_view query,
                                                              SearchType type, uint64_t limit,
                                                              uint64_t offset, bool deleted);

Result<std::vector<types::SearchResultItem>> smart_search(db::Connection& conn,
                                                          std::string_view query, uint64_t limit,
                                                          uint64_t offset, bool deleted);

Result<std::vector<types::SearchResultItem>> tokenized_search(db::Connection& conn,
                                                              std::string_view query,
                                                              bool match_all, uint64_t limit,
                                                              uint64_t offset, bool deleted);

// A smart search of one word too short for the index reads this many rows at the start of the
// table for its first matches before it looks the word up in the index.
inline constexpr int64_t kShortQueryTableRows = 5'000;

// Limits and offsets arrive as unsigned 64-bit numbers; SQLite takes signed ones.
int64_t clamp_to_i64(uint64_t value);
uint64_t saturating_add(uint64_t a, uint64_t b);

// The task status of a row's properties; malformed properties text reads as no status.
inline constexpr const char* kTaskStatusSql =
    "CASE WHEN json_valid(properties) THEN json_extract(properties, '$.task.status') END";

// Builds a hit from columns id, type, content and task status at the given indexes;
// Markdown content is reduced to plain text.
Result<types::SearchResultItem> hit_from_row(const db::Statement& stmt, int id_col, int type_col,
                                             int content_col, int status_col);

}  // namespace ulv_server::queries
