#include "server/src/queries/search.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/row_ids.hpp"
#include "server/src/queries/search_index.hpp"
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

// Ties keep the order in which the plain scan meets the rows: table order for live cells, id
// order (the deleted-cells index) for deleted ones. Naming it keeps the results the same
// whether a statement scans or reads index candidates.
const char* scan_order(bool deleted) {
  return deleted ? "id" : "rowid";
}

// A LIKE pattern past SQLite's length limit fails on every row it meets; such a search scans,
// so that it fails as it always did.
bool like_patterns_fit(db::Connection& conn, const std::vector<std::string>& patterns) {
  const int limit = sqlite3_limit(conn.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  for (const std::string& pattern : patterns) {
    if (pattern.size() > static_cast<size_t>(limit)) return false;
  }
  return true;
}

// The condition that restricts a statement to the index's candidates, with the index query
// bound as parameter `param`. Both are empty when the search has to scan.
struct Narrowing {
  std::string condition;
  std::string query;

  Result<void> bind(db::Statement& stmt, size_t param) const {
    if (query.empty()) return {};
    return stmt.bind(static_cast<int>(param), query);
  }
};

// `groups` holds the trigrams of each text a matching row contains: all of them, or with `any`
// at least one.
Result<Narrowing> narrowing(db::Connection& conn,
                            const std::vector<std::vector<std::string>>& groups, bool any,
                            size_t param) {
  if (groups.empty()) return Narrowing{};
  auto ready = search_index_ready(conn);
  ULV_TRY(ready);
  if (!*ready) return Narrowing{};
  auto query = index_query(conn, groups, any);
  ULV_TRY(query);
  if (query->empty()) return Narrowing{};
  return Narrowing{fmt::format(" AND (rowid IN (SELECT rowid FROM {0} WHERE {0} MATCH ?{1})"
                               " OR rowid IN (SELECT cell_rowid FROM {2}))",
                               kSearchIndexTable, param, kSearchPendingTable),
                   std::move(*query)};
}

using TrigramGroups = std::vector<std::vector<std::string>>;

// SQLite's TRIM: blanks only.
std::string_view trim_spaces(std::string_view text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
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

// Once per connection: registering a function again expires every statement the connection has
// compiled, and each search would compile its statements anew.
Result<void> register_smart_score(db::Connection& conn) {
  static const char kRegistered = 0;
  std::shared_ptr<void>& registered = conn.memo(&kRegistered);
  if (registered) return {};
  int rc = sqlite3_create_function_v2(conn.handle(), "ulv_smart_score", 4,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                      nullptr, &smart_score_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(conn.handle()));
  registered = std::make_shared<bool>(true);
  return {};
}

// A one-word smart search over live cells gives a row that holds the word 200 points, 100 more
// for a root, and more only when the text starts with the word or equals it. The index's marks
// find the rows that can score more, which the search reads first, in table order. When more
// of them than the page holds start with the word, it ranks in full what may outrank them
// (texts that may equal the word, roots that may start with it, the rows saved since the
// index's last batch) and reads the rest only until the page is settled. Then it reads the
// roots and last all matches in table order, each only until the page is settled.
// Gives no value when the query does not start in a way the marks can tell.
Result<std::optional<std::vector<types::SearchResultItem>>> smart_one_word(
    db::Connection& conn, const std::string& query_lower, const std::string& pattern,
    const std::string& candidates, uint64_t fetch) {
  using Hits = std::vector<types::SearchResultItem>;
  const std::string leading = leading_marks_query(query_lower);
  if (leading.empty()) return std::optional<Hits>();
  const std::string columns =
      "SELECT cells.rowid, ulv_smart_score(cells.content, parent_id, ?1, '') FROM ";
  const std::string in_order =
      columns +
      "cells_search CROSS JOIN cells ON cells.rowid = cells_search.rowid"
      " WHERE cells_search MATCH ?3 AND cells.content LIKE ?2 AND deleted_at IS NULL"
      " ORDER BY cells_search.rowid";
  struct Ranked {
    int64_t rowid;
    int64_t score;
  };
  std::vector<Ranked> known;
  std::unordered_set<int64_t> seen;
  auto ranked_above = [&](int64_t score) {
    return static_cast<uint64_t>(std::count_if(known.begin(), known.end(),
                                               [&](const Ranked& r) { return r.score > score; }));
  };
  // Reads the rows of `stmt` not yet known. Every row it has not reached scores `floor` at most
  // and comes later in table order, so the page is settled once enough rows rank above the
  // floor or at it up to the current row. Returns whether it was; with `pause`, whether it
  // stopped because as many rows as the page holds scored that much or more.
  auto read = [&](db::Statement& stmt, std::optional<int64_t> floor,
                  std::optional<int64_t> pause = std::nullopt) -> Result<bool> {
    uint64_t paused = 0;
    while (true) {
      auto has_row = stmt.step();
      ULV_TRY(has_row);
      if (!*has_row) return false;
      auto rowid = stmt.int64(0);
      ULV_TRY(rowid);
      if (!seen.insert(*rowid).second) continue;
      auto score = stmt.int64(1);
      ULV_TRY(score);
      known.push_back(Ranked{*rowid, *score});
      if (pause && *score >= *pause && ++paused >= fetch) return true;
      if (floor && *score == *floor) {
        const auto settled = std::count_if(known.begin(), known.end(), [&](const Ranked& r) {
          return r.score > *floor || (r.score == *floor && r.rowid <= *rowid);
        });
        if (static_cast<uint64_t>(settled) >= fetch) return true;
      }
    }
  };
  auto search = [&](db::Connection& c) -> Result<Hits> {
    auto starts = c.prepare(columns +
                            "cells WHERE content LIKE ?2 AND deleted_at IS NULL AND (rowid IN"
                            " (SELECT rowid FROM cells_search WHERE cells_search MATCH ?3)"
                            " OR rowid IN (SELECT cell_rowid FROM cells_search_pending))");
    ULV_TRY(starts);
    const std::string may_start = "(" + candidates + ") AND " + leading;
    // The rows that may start with the word, in table order. When they are more than the page
    // holds, what may outrank them is ranked in full and they are read on only until the page
    // is settled.
    auto in_table_order = c.prepare(in_order);
    ULV_TRY(in_table_order);
    ULV_TRY(in_table_order->bind_all(query_lower, pattern, may_start));
    auto many = read(*in_table_order, std::nullopt, 500);
    ULV_TRY(many);
    std::string top;
    if (*many) {
      auto query = top_ranked_query(c, query_lower);
      ULV_TRY(query);
      top = std::move(*query);
    }
    bool settled = false;
    if (!*many) {
      // All were read; the rows saved since the index's last batch are left.
      auto saved = c.prepare(columns +
                             "cells WHERE content LIKE ?2 AND deleted_at IS NULL AND rowid IN"
                             " (SELECT cell_rowid FROM cells_search_pending)");
      ULV_TRY(saved);
      ULV_TRY(saved->bind_all(query_lower, pattern));
      ULV_TRY(read(*saved, std::nullopt));
    } else if (top.empty()) {
      ULV_TRY(starts->bind_all(query_lower, pattern, may_start));
      ULV_TRY(read(*starts, std::nullopt));
    } else {
      ULV_TRY(starts->bind_all(query_lower, pattern, top));
      ULV_TRY(read(*starts, std::nullopt));
      auto done = read(*in_table_order, 500);
      ULV_TRY(done);
      settled = *done;
    }
    settled = settled || ranked_above(300) >= fetch;
    if (!settled) {
      auto roots = c.prepare(in_order);
      ULV_TRY(roots);
      ULV_TRY(
          roots->bind_all(query_lower, pattern, "(" + candidates + ") AND " + root_mark_query()));
      auto done = read(*roots, 300);
      ULV_TRY(done);
      settled = *done || ranked_above(200) >= fetch;
    }
    if (!settled) {
      auto all = c.prepare(in_order);
      ULV_TRY(all);
      ULV_TRY(all->bind_all(query_lower, pattern, candidates));
      ULV_TRY(read(*all, 200));
    }
    std::stable_sort(known.begin(), known.end(), [](const Ranked& a, const Ranked& b) {
      return a.score != b.score ? a.score > b.score : a.rowid < b.rowid;
    });
    // Only the rows on the page are read in full.
    auto row = c.prepare(
        fmt::format("SELECT id, type, content, {} FROM cells WHERE rowid = ?1", kTaskStatusSql));
    ULV_TRY(row);
    Hits hits;
    for (size_t i = 0; i < known.size() && hits.size() < fetch; ++i) {
      ULV_TRY(row->reset());
      ULV_TRY(row->bind(1, known[i].rowid));
      auto has_row = row->step();
      ULV_TRY(has_row);
      if (!*has_row) return fail("Search: a ranked cell is gone");
      auto hit = hit_from_row(*row, 0, 1, 2, 3);
      ULV_TRY(hit);
      hits.push_back(std::move(*hit));
    }
    return hits;
  };
  // The statements read one snapshot.
  auto hits = db::in_savepoint(conn, "smart_search", search);
  ULV_TRY(hits);
  return std::optional<Hits>(std::move(*hits));
}


struct Scored {
  types::SearchResultItem hit;
  int64_t score;
};

// Appends the rows of `stmt`: the columns of a hit, then the score.
Result<void> read_scored(db::Statement& stmt, std::vector<Scored>& scored) {
  while (true) {
    auto has_row = stmt.step();
    ULV_TRY(has_row);
    if (!*has_row) return {};
    auto hit = hit_from_row(stmt, 0, 1, 2, 3);
    ULV_TRY(hit);
    auto score = stmt.int64(4);
    ULV_TRY(score);
    scored.push_back(Scored{std::move(*hit), *score});
  }
}

// A one-word smart search over live cells that the index cannot narrow (one or two
// characters): the first `fetch` matches in table order, each with its score (`head` selects
// the hit's columns and the score from cells, with the query as ?1 and no tokens as ?2).
// A common query is met within the first rows of the table, which are read in order; a
// rarer one is looked up in the index's terms that begin with it, with the rows saved since
// the index's last batch, so that no search reads the whole table to find a few rows. Without
// an index, or for a query the index cannot look up, the table is read on.
Result<std::vector<Scored>> first_matches(db::Connection& conn, const std::string& head,
                                          const std::string& query_lower,
                                          const std::string& pattern, uint64_t fetch) {
  auto search = [&](db::Connection& c) -> Result<std::vector<Scored>> {
    std::vector<Scored> scored;
    const std::string live = "content LIKE ?3 AND deleted_at IS NULL AND ";
    auto start = query_count(c, "SELECT COALESCE(MIN(rowid), 0) FROM cells");
    ULV_TRY(start);
    const int64_t bound = *start > std::numeric_limits<int64_t>::max() - kShortQueryTableRows
                              ? std::numeric_limits<int64_t>::max()
                              : *start + kShortQueryTableRows;
    auto first = c.prepare(head + live + "rowid < ?4 ORDER BY rowid LIMIT " +
                           std::to_string(clamp_to_i64(fetch)));
    ULV_TRY(first);
    ULV_TRY(first->bind_all(query_lower, "", pattern, bound));
    ULV_TRY(read_scored(*first, scored));
    if (scored.size() >= fetch || bound == std::numeric_limits<int64_t>::max()) return scored;

    auto ready = search_index_ready(c);
    ULV_TRY(ready);
    if (!*ready || !short_query_findable(query_lower)) {
      auto rest = c.prepare(head + live + "rowid >= ?4 ORDER BY rowid LIMIT " +
                            std::to_string(clamp_to_i64(fetch - scored.size())));
      ULV_TRY(rest);
      ULV_TRY(rest->bind_all(query_lower, "", pattern, bound));
      ULV_TRY(read_scored(*rest, scored));
      return scored;
    }
    auto rows = rows_holding_short_query(c, query_lower);
    ULV_TRY(rows);
    auto pending = c.prepare(fmt::format("SELECT cell_rowid FROM {}", kSearchPendingTable));
    ULV_TRY(pending);
    while (true) {
      auto has_row = pending->step();
      ULV_TRY(has_row);
      if (!*has_row) break;
      auto row = pending->int64(0);
      ULV_TRY(row);
      rows->push_back(*row);
    }
    std::sort(rows->begin(), rows->end());
    rows->erase(std::unique(rows->begin(), rows->end()), rows->end());
    auto one = c.prepare(head + live + "rowid = ?4");
    ULV_TRY(one);
    for (auto it = std::lower_bound(rows->begin(), rows->end(), bound);
         it != rows->end() && scored.size() < fetch; ++it) {
      ULV_TRY(one->reset());
      ULV_TRY(one->bind_all(query_lower, "", pattern, *it));
      ULV_TRY(read_scored(*one, scored));
    }
    return scored;
  };
  // The statements read one snapshot.
  return db::in_savepoint(conn, "smart_search", search);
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
  const std::string pattern = like_pattern(query);
  TrigramGroups groups;
  if (like_patterns_fit(conn, {pattern})) groups.push_back(trigrams(query, MatchKind::Like));
  auto narrow = narrowing(conn, groups, false, 4);
  ULV_TRY(narrow);
  auto stmt = conn.prepare(
      "SELECT id, type, content, tags, properties, ref_id, parent_id, previous_sibling_id,"
      " creator, created_at, updated_at FROM cells"
      " WHERE content LIKE ?1 COLLATE NOCASE AND deleted_at IS NULL" +
      narrow->condition + " ORDER BY updated_at DESC, rowid LIMIT ?2 OFFSET ?3");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(pattern, clamp_to_i64(limit), clamp_to_i64(offset)));
  ULV_TRY(narrow->bind(*stmt, 4));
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
  // The order of ties is the one the scan of each statement gives them (see scan_order):
  // "exact" reads the created_at index backwards, the root modes the parent_id index.
  std::string order = "created_at DESC, rowid DESC";
  std::string parameter(query);
  TrigramGroups groups = {trigrams(trim_spaces(query), MatchKind::Literal)};
  switch (type) {
    case SearchType::Smart:
      return smart_search(conn, query, limit, offset, deleted);
    case SearchType::TokenizedAnd:
      return tokenized_search(conn, query, true, limit, offset, deleted);
    case SearchType::TokenizedOr:
      return tokenized_search(conn, query, false, limit, offset, deleted);
    case SearchType::Fuzzy:
      condition = "LOWER(content) LIKE ?1";
      order = fmt::format("updated_at DESC, {}", scan_order(deleted));
      parameter = like_pattern(to_lower_unicode(query));
      groups = {};
      if (like_patterns_fit(conn, {parameter}))
        groups.push_back(trigrams(parameter, MatchKind::Like));
      break;
    case SearchType::Exact:
      condition = "TRIM(content) = TRIM(?1)";
      break;
    case SearchType::ExactRoot:
      condition = "TRIM(content) = TRIM(?1) AND parent_id IS NULL";
      order = "created_at DESC, rowid";
      break;
    case SearchType::ExactRootCi:
      condition = "LOWER(TRIM(content)) = LOWER(TRIM(?1)) AND parent_id IS NULL";
      order = "created_at DESC, rowid";
      break;
    case SearchType::ExactCiRootPriority:
      condition = "LOWER(TRIM(content)) = LOWER(TRIM(?1))";
      order = fmt::format("CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, created_at ASC, {}",
                          scan_order(deleted));
      break;
  }
  auto narrow = narrowing(conn, groups, false, 2);
  ULV_TRY(narrow);
  // An equal text starts as the query does: words common enough to match many rows rarely
  // also start them.
  const std::string leading = type == SearchType::Fuzzy
                                  ? std::string()
                                  : leading_marks_query(to_lower_unicode(trim_spaces(query)));
  if (!narrow->query.empty() && !leading.empty()) {
    narrow->query = "(" + narrow->query + ") AND " + leading;
  }
  auto stmt = conn.prepare(fmt::format(
      "SELECT id, type, content, {} FROM cells WHERE {} AND {}{} ORDER BY {} LIMIT {} OFFSET {}",
      kTaskStatusSql, condition, deletion_filter(deleted), narrow->condition, order,
      clamp_to_i64(limit), clamp_to_i64(offset)));
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind(1, parameter));
  ULV_TRY(narrow->bind(*stmt, 2));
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
  const std::string head = fmt::format(
      "SELECT id, type, content, {}, ulv_smart_score(content, parent_id, ?{}, ?{}) AS score"
      " FROM cells WHERE ",
      kTaskStatusSql, 1, 2);
  std::string sql = head;
  std::vector<std::string> parameters = {query_lower, ""};
  const bool multi = tokens.size() >= 2;
  TrigramGroups groups;
  if (multi) {
    std::string joined;
    for (const std::string& token : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += token;
      parameters.push_back(like_pattern(token));
      groups.push_back(trigrams(token, MatchKind::Like));
      sql += fmt::format("content LIKE ?{} AND ", parameters.size());
    }
    parameters[1] = std::move(joined);
  }
  parameters.push_back(like_pattern(query_lower));
  const size_t whole = parameters.size();
  if (!multi) sql += fmt::format("content LIKE ?{} AND ", whole);
  sql += deletion_filter(deleted);
  if (!multi) groups.push_back(trigrams(query_lower, MatchKind::Like));
  // Tokens of one or two characters have no trigram for any index to narrow them with.
  const bool too_short = std::all_of(groups.begin(), groups.end(),
                                     [](const std::vector<std::string>& g) { return g.empty(); });
  if (!like_patterns_fit(conn, parameters)) groups.clear();
  auto narrow = narrowing(conn, groups, false, whole + 1);
  ULV_TRY(narrow);
  sql += narrow->condition;
  if (!multi && !deleted && !narrow->query.empty()) {
    auto ranked = smart_one_word(conn, query_lower, parameters[whole - 1], narrow->query, fetch);
    ULV_TRY(ranked);
    if (*ranked) {
      auto& hits = **ranked;
      hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min<uint64_t>(offset, hits.size())));
      return std::move(hits);
    }
  }
  std::vector<Scored> scored;
  if (too_short && !multi && !deleted) {
    auto first = first_matches(conn, head, query_lower, parameters[whole - 1], fetch);
    ULV_TRY(first);
    scored = std::move(*first);
  } else {
    if (!too_short) {
      // Ranking by the score before the limit keeps the best hits from being cut off; the
      // remaining keys only settle ties.
      sql += " ORDER BY score DESC, ";
    } else {
      // Too short for the index: ranking every match would read most of the table, so the
      // statement's own order picks the rows that are ranked.
      sql += " ORDER BY ";
    }
    if (multi) {
      sql += fmt::format(
          "CASE WHEN content LIKE ?{} THEN 0 ELSE 1 END,"
          " CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, updated_at DESC, ",
          whole);
    }
    sql += scan_order(deleted);
    sql += fmt::format(" LIMIT {}", clamp_to_i64(fetch));

    auto stmt = conn.prepare(sql);
    ULV_TRY(stmt);
    for (size_t i = 0; i < parameters.size(); ++i) {
      ULV_TRY(stmt->bind(static_cast<int>(i + 1), parameters[i]));
    }
    ULV_TRY(narrow->bind(*stmt, whole + 1));
    ULV_TRY(read_scored(*stmt, scored));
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
  std::vector<std::string> patterns;
  TrigramGroups groups;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) conditions += match_all ? " AND " : " OR ";
    conditions += fmt::format("content LIKE ?{}", i + 1);
    patterns.push_back(like_pattern(tokens[i]));
    groups.push_back(trigrams(tokens[i], MatchKind::Like));
  }
  if (!like_patterns_fit(conn, patterns)) groups.clear();
  auto narrow = narrowing(conn, groups, !match_all, tokens.size() + 1);
  ULV_TRY(narrow);
  auto stmt = conn.prepare(
      fmt::format("SELECT id, type, content, parent_id, {} FROM cells WHERE ({}) AND {}{}"
                  " ORDER BY CASE WHEN parent_id IS NULL THEN 0 ELSE 1 END, updated_at DESC, {}"
                  " LIMIT {} OFFSET {}",
                  kTaskStatusSql, conditions, deletion_filter(deleted), narrow->condition,
                  scan_order(deleted), clamp_to_i64(limit), clamp_to_i64(offset)));
  ULV_TRY(stmt);
  for (size_t i = 0; i < tokens.size(); ++i) {
    ULV_TRY(stmt->bind(static_cast<int>(i + 1), patterns[i]));
  }
  ULV_TRY(narrow->bind(*stmt, tokens.size() + 1));
  return collect_hits(*stmt, 0, 1, 2, 4);
}

}  // namespace ulv_server::queries
