#include "server/src/queries/search.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/row_ids.hpp"
#include "server/src/queries/search_text.hpp"

namespace ulv_server::queries {

namespace {

constexpr std::string_view kModeWords[] = {
    "fuzzy", "exact",         "exact_root",   "exact_root_ci", "exact_ci_root_priority",
    "smart", "tokenized_and", "tokenized_or",
};

const char* deletion_filter(bool deleted) {
  return deleted ? "deleted_at IS NOT NULL" : "deleted_at IS NULL";
}

std::string like_pattern(std::string_view text) {
  std::string pattern;
  pattern.reserve(text.size() + 2);
  pattern += '%';
  pattern += text;
  pattern += '%';
  return pattern;
}

// ["a", "b"]: the token list as the debug log shows it.
std::string quoted_list(const std::vector<std::string>& tokens) {
  std::string out = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char ch : tokens[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += ']';
  return out;
}

Result<std::vector<types::SearchResultItem>> collect_hits(db::Statement& stmt, int id_col,
                                                          int type_col, int content_col,
                                                          int status_col) {
  std::vector<types::SearchResultItem> hits;
  while (true) {
    auto has_row = stmt.step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto hit = hit_from_row(stmt, id_col, type_col, content_col, status_col);
    ULV_TRY(hit);
    hits.push_back(std::move(*hit));
  }
  return hits;
}

std::string_view value_text(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value))};
}

// ulv_smart_score(content, parent_id, lower-cased query, tokens joined by blanks): the
// smart score of one row, so that rows can be ranked before the fetch limit cuts them.
// Tokens never hold white space, so a blank separates them safely.
void smart_score_function(sqlite3_context* context, int, sqlite3_value** argv) {
  std::string content_lower = to_lower_unicode(value_text(argv[0]));
  bool is_root = sqlite3_value_type(argv[1]) == SQLITE_NULL ||
                 !base::Uuid::parse(value_text(argv[1])).has_value();
  std::string_view query_lower = value_text(argv[2]);
  std::string_view joined = value_text(argv[3]);
  std::vector<std::string_view> tokens;
  while (!joined.empty()) {
    size_t blank = joined.find(' ');
    std::string_view token = joined.substr(0, blank);
    if (!token.empty()) tokens.push_back(token);
    if (blank == std::string_view::npos) break;
    joined.remove_prefix(blank + 1);
  }
  sqlite3_result_int(context, smart_score(content_lower, query_lower, is_root, tokens));
}

Result<void> register_smart_score(db::Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.handle(), "ulv_smart_score", 4,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                      nullptr, &smart_score_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(conn.handle()));
  return {};
}

}  // namespace

int64_t clamp_to_i64(uint64_t value) {
  constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(value, max));
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

SearchType SearchType::from_str(std::string_view word) {
  std::string lower = to_lower_unicode(word);
  for (size_t i = 0; i < std::size(kModeWords); ++i) {
    if (lower == kModeWords[i]) return SearchType(static_cast<Value>(i));
  }
  return SearchType(Smart);
}

std::string_view SearchType::as_str() const {
  return kModeWords[value_];
}

Result<types::SearchResultItem> hit_from_row(const db::Statement& stmt, int id_col, int type_col,
                                             int content_col, int status_col) {
  auto id = uuid_column(stmt, id_col);
  ULV_TRY(id);
  auto type = stmt.text(type_col);
  ULV_TRY(type);
  auto content = stmt.text(content_col);
  ULV_TRY(content);
  types::SearchResultItem hit;
  hit.id = id->to_string();
  hit.content = *type == "markdown" ? plain_text_from_markdown(*content) : std::move(*content);
  hit.cell_type = std::move(*type);
  // A status that is not text (a number in hand-edited properties) counts as none.
  if (stmt.column_type(status_col) == db::ColumnType::Text) {
    auto status = stmt.text(status_col);
    ULV_TRY(status);
    hit.task_status = std::move(*status);
  }
  return hit;
}

Result<std::vector<types::CellRecord>> search_cells(db::Connection& conn, std::string_view query,
                                                    uint64_t limit, uint64_t offset) {
  auto stmt = conn.prepare(
      "SELECT id, type, content, tags, properties, ref_id, parent_id, previous_sibling_id,"
      " creator, created_at, updated_at FROM cells"
      " WHERE content LIKE ?1 COLLATE NOCASE AND deleted_at IS NULL"
      " ORDER BY updated_at DESC LIMIT ?2 OFFSET ?3");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(like_pattern(query), clamp_to_i64(limit), clamp_to_i64(offset)));
  std::vector<types::CellRecord> records;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto record = row_to_cell_record(*stmt);
    ULV_TRY(record);
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::vector<types::SearchResultItem>> search_with_type(db::Connection& conn,
                                                              std::string_view query,
                                                              SearchType type, uint64_t limit,
                                                              uint64_t offset, bool deleted) {
  if (trim_unicode_whitespace(query).empty()) return std::vector<types::SearchResultItem>{};
  const char* condition = nullptr;
  const char* order = "created_at DESC";
  std::string parameter(query);
  switch (type) {
    case SearchType::Smart:
      return smart_search(conn, query, limit, offset, deleted);
    case SearchType::TokenizedAnd:
      return tokenized_search(conn, query, true, limit, offset, deleted);
    case SearchType::TokenizedOr:
      return tokenized_search(conn, query, false, limit, offset, deleted);
    case SearchType::Fuzzy:
      condition = "LOWER(content) LIKE ?1";
      order = "updated_at DESC";
      parameter = like_pattern(to_lower_unicode(query));
      break;
    case SearchType::Exact:
      condition = "TRIM(content) = TRIM(?1)";
      break;
    case SearchType::ExactRoot:
      condition = "TRIM(content) = TRIM(?1) AND parent_id IS NULL";
      break;
    case SearchType::ExactRootCi:
      condition = "LOWER(TRIM(content)) = LOWER(TRIM(?1)) AND parent_id IS NULL";
      break;
    case SearchType::ExactCiRootPriority:
      condition = "LOWER(TRIM(content)) = LOWER(TRIM(?1))";
      order = "CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, created_at ASC";
      break;
  }
  auto stmt = conn.prepare(fmt::format(
      "SELECT id, type, content, {} FROM cells WHERE {} AND {} ORDER BY {} LIMIT {} OFFSET {}",
      kTaskStatusSql, condition, deletion_filter(deleted), order, clamp_to_i64(limit),
      clamp_to_i64(offset)));
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, parameter));
  return collect_hits(*stmt, 0, 1, 2, 3);
}

Result<std::vector<types::SearchResultItem>> smart_search(db::Connection& conn,
                                                          std::string_view query, uint64_t limit,
                                                          uint64_t offset, bool deleted) {
  const std::string query_lower = to_lower_unicode(query);
  const std::vector<std::string> tokens = tokenize_query(query_lower);
  logger(kQueriesTarget)->debug("Smart search: query='{}', tokens={}", query, quoted_list(tokens));
  const uint64_t fetch = saturating_add(limit, offset);
  ULV_TRY(register_smart_score(conn));

  // LIKE already ignores ASCII case exactly as LOWER folds it, so the column is matched as
  // stored; the pattern is lower-cased with full Unicode rules.
  std::string sql = fmt::format(
      "SELECT id, type, content, {}, ulv_smart_score(content, parent_id, ?{}, ?{}) AS score"
      " FROM cells WHERE ",
      kTaskStatusSql, 1, 2);
  std::vector<std::string> parameters = {query_lower, ""};
  const bool multi = tokens.size() >= 2;
  if (multi) {
    std::string joined;
    for (const std::string& token : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += token;
      parameters.push_back(like_pattern(token));
      sql += fmt::format("content LIKE ?{} AND ", parameters.size());
    }
    parameters[1] = std::move(joined);
  }
  parameters.push_back(like_pattern(query_lower));
  const size_t whole = parameters.size();
  if (!multi) sql += fmt::format("content LIKE ?{} AND ", whole);
  sql += deletion_filter(deleted);
  // Ranking by the score before the limit keeps the best hits from being cut off; the
  // remaining keys only settle ties.
  sql += " ORDER BY score DESC";
  if (multi) {
    sql += fmt::format(
        ", CASE WHEN content LIKE ?{} THEN 0 ELSE 1 END,"
        " CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, updated_at DESC",
        whole);
  }
  sql += fmt::format(" LIMIT {}", clamp_to_i64(fetch));

  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  for (size_t i = 0; i < parameters.size(); ++i) {
    ULV_TRY(stmt->bind(static_cast<int>(i + 1), parameters[i]));
  }
  struct Scored {
    types::SearchResultItem hit;
    int64_t score;
  };
  std::vector<Scored> scored;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto hit = hit_from_row(*stmt, 0, 1, 2, 3);
    ULV_TRY(hit);
    auto score = stmt->int64(4);
    ULV_TRY(score);
    scored.push_back(Scored{std::move(*hit), *score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<types::SearchResultItem> hits;
  for (size_t i = static_cast<size_t>(std::min<uint64_t>(offset, scored.size())); i < scored.size();
       ++i) {
    hits.push_back(std::move(scored[i].hit));
  }
  return hits;
}

Result<std::vector<types::SearchResultItem>> tokenized_search(db::Connection& conn,
                                                              std::string_view query,
                                                              bool match_all, uint64_t limit,
                                                              uint64_t offset, bool deleted) {
  const std::vector<std::string> tokens = tokenize_query(query);
  if (tokens.empty()) return std::vector<types::SearchResultItem>{};
  std::string conditions;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) conditions += match_all ? " AND " : " OR ";
    conditions += fmt::format("content LIKE ?{}", i + 1);
  }
  auto stmt = conn.prepare(
      fmt::format("SELECT id, type, content, parent_id, {} FROM cells WHERE ({}) AND {}"
                  " ORDER BY CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, updated_at DESC"
                  " LIMIT {} OFFSET {}",
                  kTaskStatusSql, conditions, deletion_filter(deleted), clamp_to_i64(limit),
                  clamp_to_i64(offset)));
  ULV_TRY(stmt);
  for (size_t i = 0; i < tokens.size(); ++i) {
    ULV_TRY(stmt->bind(static_cast<int>(i + 1), like_pattern(tokens[i])));
  }
  return collect_hits(*stmt, 0, 1, 2, 4);
}

}  // namespace ulv_server::queries
