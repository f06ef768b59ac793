#include "server/src/queries/search_index.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "server/src/db/transaction.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"

namespace ulv_server::queries {
namespace {

std::string may_be_root(std::string_view row) {
  std::string hex_id;
  for (int digits : {8, 4, 4, 4, 12}) {
    if (!hex_id.empty()) hex_id += '-';
    for (int i = 0; i < digits; ++i) hex_id += "[0-9a-fA-F]";
  }
  return fmt::format(
      "{0}parent_id IS NULL OR NOT (length({0}parent_id) = 36 AND {0}parent_id GLOB '{1}')", row,
      hex_id);
}

// The text the index holds for a row of `row` ("new.", "old." or "" for the table itself):
// the content, then marks that let a smart search find the rows it ranks first without
// reading the others. Control characters 1-3 bound the marks: the first two characters of
// the content after ASCII blanks when both are ASCII (else a mark that every such row
// shares), and a mark on rows that may be roots (no parent, or one that is not a plain id).
std::string indexed_text(std::string_view row) {
  const std::string lead = fmt::format("ltrim({}content, char(32, 9, 10, 11, 12, 13))", row);
  return fmt::format(
      "{0}content || char(1) || CASE WHEN unicode(substr({1}, 1, 1)) < 128"
      " AND unicode(substr({1}, 2, 1)) < 128 THEN substr({1}, 1, 2) ELSE char(2, 2) END"
      " || char(1) || CASE WHEN {2} THEN char(3, 3, 3) ELSE '' END",
      row, lead, may_be_root(row));
}

// Rows whose text the index does not hold yet: a save notes its row (with the text the index
// holds for it, if any) and the index takes in the noted rows in batches. One small row per
// save costs a commit far fewer pages than a segment of the index; searches read noted rows
// as candidates too. A larger batch shares each trigram's entry among more rows and leaves
// fewer segments to merge; every search reads at most this many noted rows more.
constexpr int kCatchUpRows = 256;

// Saves add small segments, which the index merges into larger ones as it goes: merging eight
// at a time instead of four copies each row into a new segment half as often, for a few more
// segments that a query term looks into.
constexpr int kMergeWidth = 8;

std::string note(std::string_view rowid, std::string_view text) {
  return fmt::format(
      "INSERT INTO cells_search_pending(cell_rowid, indexed) SELECT {0}, {1}"
      " WHERE NOT EXISTS (SELECT 1 FROM cells_search_pending WHERE cell_rowid = {0});",
      rowid, text);
}

// One statement in rowid order, each row's old text taken out just before its new text goes
// in: the index writes rows in ascending order into one new segment. Taking all old texts out
// first and then putting the new ones in would start over at the lowest rowid, and so write a
// second segment, which later merges have to copy again.
constexpr const char* kCatchUp =
    "INSERT INTO cells_search(cells_search, rowid, content) SELECT command, cell_rowid, text FROM"
    " (SELECT 'delete' AS command, cell_rowid, indexed AS text FROM cells_search_pending"
    " WHERE indexed IS NOT NULL UNION ALL SELECT NULL, cell_rowid, content FROM cells_search_text"
    " WHERE cell_rowid IN (SELECT cell_rowid FROM cells_search_pending))"
    " ORDER BY cell_rowid, command IS NULL;"
    " DELETE FROM cells_search_pending;";

// The index's definition, one statement per part; a file whose parts differ is indexed anew,
// unless only the catch-up trigger differs (see build_index).
const std::vector<std::string>& index_parts() {
  static const std::vector<std::string> parts = [] {
    const std::string old_text = indexed_text("old.");
    return std::vector<std::string>{
        fmt::format(
            "CREATE VIEW cells_search_text(cell_rowid, content) AS SELECT rowid, {} FROM cells",
            indexed_text("")),
        // No positions: a search asks only for rows holding every trigram and then checks the
        // text itself.
        "CREATE VIRTUAL TABLE cells_search USING fts5(content, content='cells_search_text',"
        " content_rowid='cell_rowid', tokenize='trigram', detail='none', columnsize=0)",
        "CREATE TABLE cells_search_pending(cell_rowid INTEGER PRIMARY KEY, indexed TEXT)",
        "CREATE TRIGGER cells_search_insert AFTER INSERT ON cells BEGIN " +
            note("new.rowid", "NULL") + " END",
        "CREATE TRIGGER cells_search_delete AFTER DELETE ON cells BEGIN " +
            note("old.rowid", old_text) + " END",
        // Saves that leave the text and the root mark as they were (properties, most moves,
        // deletion) cost the index nothing.
        fmt::format("CREATE TRIGGER cells_search_update AFTER UPDATE OF content, parent_id ON cells"
                    " WHEN old.content IS NOT new.content OR ({}) IS NOT ({}) BEGIN {} END",
                    may_be_root("old."), may_be_root("new."), note("old.rowid", old_text)),
        fmt::format("CREATE TRIGGER cells_search_catch_up AFTER INSERT ON cells_search_pending"
                    " WHEN (SELECT COUNT(*) FROM cells_search_pending) >= {} BEGIN {} END",
                    kCatchUpRows, kCatchUp),
    };
  }();
  return parts;
}

constexpr const char* kPartNames[] = {
    "cells_search_text",   "cells_search",        "cells_search_pending", "cells_search_insert",
    "cells_search_delete", "cells_search_update", "cells_search_catch_up"};

// Whether the first `count` parts are in place as defined.
Result<bool> parts_in_place(db::Connection& conn, size_t count) {
  const auto& parts = index_parts();
  std::string sql = "SELECT COUNT(*) FROM sqlite_master WHERE (name, sql) IN (VALUES ";
  for (size_t i = 0; i < count; ++i) {
    sql += fmt::format("{}(?{}, ?{})", i > 0 ? ", " : "", 2 * i + 1, 2 * i + 2);
  }
  sql += ')';
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  for (size_t i = 0; i < count; ++i) {
    ULV_TRY(stmt->bind(static_cast<int>(2 * i + 1), kPartNames[i]));
    ULV_TRY(stmt->bind(static_cast<int>(2 * i + 2), parts[i]));
  }
  auto has_row = stmt->step();
  ULV_TRY(has_row);
  auto found = stmt->int64(0);
  ULV_TRY(found);
  return *found == static_cast<int64_t>(count);
}

Result<bool> merge_width_set(db::Connection& conn) {
  auto set =
      query_count(conn, "SELECT COUNT(*) FROM cells_search_config WHERE k = 'automerge' AND v = ?1",
                  kMergeWidth);
  ULV_TRY(set);
  return *set > 0;
}

Result<void> set_merge_width(db::Connection& conn) {
  auto set = merge_width_set(conn);
  ULV_TRY(set);
  if (*set) return {};
  ULV_TRY(conn.execute(fmt::format(
      "INSERT INTO cells_search(cells_search, rank) VALUES ('automerge', {})", kMergeWidth)));
  return {};
}

Result<void> build_index(db::Connection& conn) {
  // Another connection may have built it while this one waited for the write lock.
  auto ready = search_index_ready(conn);
  ULV_TRY(ready);
  if (*ready) return set_merge_width(conn);
  // The catch-up trigger decides only when noted rows go in, never what the index holds: when
  // it alone differs (an older build's batch), the index is kept and the trigger replaced.
  auto kept = parts_in_place(conn, index_parts().size() - 1);
  ULV_TRY(kept);
  if (*kept) {
    ULV_TRY(conn.execute_batch("DROP TRIGGER IF EXISTS cells_search_catch_up"));
    ULV_TRY(conn.execute(index_parts().back()));
    return set_merge_width(conn);
  }
  // A part left over from a dropped cells table, or from an older definition, would index
  // the wrong text: start again.
  ULV_TRY(conn.execute_batch(
      "DROP TRIGGER IF EXISTS cells_search_insert; DROP TRIGGER IF EXISTS cells_search_delete;"
      " DROP TRIGGER IF EXISTS cells_search_update; DROP TABLE IF EXISTS cells_search;"
      " DROP VIEW IF EXISTS cells_search_text; DROP TABLE IF EXISTS cells_search_pending;"));
  for (const std::string& sql : index_parts()) ULV_TRY(conn.execute(sql));
  ULV_TRY(conn.execute("INSERT INTO cells_search(cells_search) VALUES ('rebuild')"));
  // A build leaves many segments, and every query term looks into each: merge them once.
  ULV_TRY(conn.execute("INSERT INTO cells_search(cells_search) VALUES ('optimize')"));
  auto cells = query_count(conn, "SELECT COUNT(*) FROM cells");
  ULV_TRY(cells);
  if (*cells > 0) logger(kQueriesTarget)->debug("Search index built over {} cells", *cells);
  return set_merge_width(conn);
}

// Appends the code points of `text` to `out`, or returns false on bytes that are not UTF-8.
bool split_code_points(std::string_view text, std::vector<std::string_view>& out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length =
        static_cast<unsigned char>(text[i]) < 0x80 ? 1 : base::utf8_sequence_length(text, i);
    if (length == 0) return false;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return true;
}

bool splits_runs(std::string_view code_point, MatchKind kind) {
  return kind == MatchKind::Like && (code_point == "%" || code_point == "_");
}

void append_quoted(std::string& out, std::string_view term) {
  out += '"';
  for (char ch : term) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

// Intersecting doclists costs in proportion to their length, so a query keeps the three rarest
// trigrams: more cost more to intersect than the candidates they rule out. How common each is
// comes from counting its cells in one window of rowids, which bounds the cost of asking. The
// count is not capped: a trigram in a tenth of the rows and one in half of them must not tie,
// or a query of rare and common trigrams may keep a common one over a rarer one and read
// thousands of candidates more.
class Sampler {
 public:
  explicit Sampler(db::Connection& conn) : conn_(conn) {}

  Result<std::vector<std::string>> rarest(std::vector<std::string> candidates) {
    if (candidates.size() <= kKeep) return candidates;
    if (candidates.size() > kMaxSampled) {
      // Long texts (the exact modes): trigrams spread over the whole text.
      std::vector<std::string> spread;
      for (size_t i = 0; i < kMaxSampled; ++i) {
        spread.push_back(std::move(candidates[i * candidates.size() / kMaxSampled]));
      }
      candidates = std::move(spread);
    }
    std::vector<std::pair<int64_t, size_t>> counts;
    for (size_t i = 0; i < candidates.size(); ++i) {
      std::string term;
      append_quoted(term, candidates[i]);
      auto found = count(term);
      ULV_TRY(found);
      counts.emplace_back(*found, i);
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> chosen;
    for (size_t i = 0; i < kKeep; ++i) chosen.push_back(std::move(candidates[counts[i].second]));
    return chosen;
  }

  // The cells of the window that an index query names.
  Result<int64_t> count(const std::string& query) {
    ULV_TRY(load_window());
    return query_count(conn_,
                       "SELECT COUNT(*) FROM cells_search"
                       " WHERE cells_search MATCH ?1 AND rowid BETWEEN ?2 AND ?3",
                       query, low_, high_);
  }

  static constexpr int64_t kWindow = 2000;

 private:
  static constexpr size_t kKeep = 3;
  static constexpr size_t kMaxSampled = 12;

  Result<void> load_window() {
    if (high_ >= low_) return {};
    auto max = query_count(conn_, "SELECT COALESCE(MAX(rowid), 0) FROM cells");
    ULV_TRY(max);
    low_ = std::max<int64_t>(0, *max / 2 - kWindow / 2);
    high_ = low_ + kWindow;
    return {};
  }

  db::Connection& conn_;
  int64_t low_ = 1;
  int64_t high_ = 0;
};

}  // namespace

Result<bool> search_index_ready(db::Connection& conn) {
  return parts_in_place(conn, index_parts().size());
}

Result<void> catch_up_search_index(db::Connection& conn) {
  return db::in_write_savepoint(conn, "search_catch_up",
                                [](db::Connection& c) { return c.execute_batch(kCatchUp); });
}

Result<void> ensure_search_index(db::Connection& conn) {
  auto ready = search_index_ready(conn);
  ULV_TRY(ready);
  if (*ready) {
    // Files indexed by an older build merge as that build did until told otherwise.
    auto set = merge_width_set(conn);
    ULV_TRY(set);
    if (*set) return {};
  }
  if (conn.in_transaction()) {
    auto savepoint = db::Savepoint::begin(conn, "search_index");
    ULV_TRY(savepoint);
    ULV_TRY(build_index(conn));
    return savepoint->release();
  }
  // Immediate: two connections setting up the same file must not both build.
  auto transaction = db::Transaction::begin(conn, db::TransactionMode::Immediate);
  ULV_TRY(transaction);
  ULV_TRY(build_index(conn));
  return transaction->commit();
}

std::vector<std::string> trigrams(std::string_view text, MatchKind kind) {
  // LIKE reads its pattern only up to a NUL, and so does the index query parser; what
  // comes after it narrows nothing.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> points;
  if (!split_code_points(text, points)) return {};
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  size_t run_start = 0;
  for (size_t i = 0; i <= points.size(); ++i) {
    if (i < points.size() && !splits_runs(points[i], kind)) continue;
    for (size_t k = run_start; k + 3 <= i; ++k) {
      const char* begin = points[k].data();
      const char* end = points[k + 2].data() + points[k + 2].size();
      std::string_view trigram(begin, static_cast<size_t>(end - begin));
      if (seen.insert(trigram).second) out.emplace_back(trigram);
    }
    run_start = i + 1;
  }
  return out;
}

std::string leading_marks_query(std::string_view query_lower) {
  auto printable = [](char ch) { return ch > ' ' && ch < 0x7f; };
  if (query_lower.size() < 2 || !printable(query_lower[0]) || !printable(query_lower[1])) {
    return {};
  }
  std::string query = "(";
  std::string lead = "\x01";
  lead += query_lower.substr(0, 2);
  append_quoted(query, lead);
  query += " OR ";
  append_quoted(query, "\x01\x02\x02");
  query += ')';
  return query;
}

namespace {

// A trigram held by at most one cell in this many narrows the rows a search ranks in full.
constexpr int64_t kRareShare = 20;
constexpr size_t kRareAsked = 6;

// Unicode White_Space, which a text may have around the query and still equal it.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The characters of a text that lower-case to the printable ASCII character `ch`: itself, its
// capital, and for 'k' the Kelvin sign, the only other character that lower-cases to ASCII
// alone. The index folds case itself, so the letter as written stands for both cases. The
// capital I with a dot lower-cases to an 'i' and a combining dot: it can only end a prefix.
std::vector<std::string> spellings(char ch, bool last = false) {
  std::vector<std::string> out = {std::string(1, ch)};
  if (ch == 'k') out.emplace_back("\u212A");
  if (ch == 'i' && last) out.emplace_back("\u0130");
  return out;
}

std::string any_of(const std::vector<std::string>& terms) {
  std::string query = "(";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) query += " OR ";
    append_quoted(query, terms[i]);
  }
  query += ')';
  return query;
}

}  // namespace

Result<std::string> top_ranked_query(db::Connection& conn, std::string_view query_lower) {
  auto printable = [](char ch) { return ch > ' ' && ch < 0x7f; };
  if (query_lower.size() < 3 || !std::all_of(query_lower.begin(), query_lower.end(), printable)) {
    return std::string();
  }
  const std::string lead = leading_marks_query(query_lower);
  const size_t n = query_lower.size();
  // A text that matches the query and equals it once trimmed spells the query in ASCII. It ends
  // with the query's last two characters or with white space, and its last character comes
  // right before the marks, which start with its first character or with the mark of a start
  // beyond ASCII. The last two characters alone would not do: the marks hold the first two
  // characters followed by a bound.
  const std::string starts[] = {std::string(1, query_lower[0]), "\x02"};
  std::vector<std::string> last, spaces;
  for (const std::string& start : starts) {
    last.push_back(query_lower[n - 1] + ("\x01" + start));
    for (std::string_view space : kWhiteSpace) {
      spaces.push_back(std::string(space) + "\x01" + start);
    }
  }
  std::string last_two;
  append_quoted(last_two, std::string(query_lower.substr(n - 2)) + "\x01");
  const std::string ends =
      "((" + last_two + " AND " + any_of(last) + ") OR " + any_of(spaces) + ")";
  // A root that starts with the query (its match may be further on) starts with the query's
  // first two characters, or, when one of them is the Kelvin sign, holds the query's first
  // three characters so spelled.
  std::vector<std::string> kelvin_starts;
  for (const std::string& a : spellings(query_lower[0])) {
    for (const std::string& b : spellings(query_lower[1])) {
      if (a.size() == 1 && b.size() == 1) continue;
      for (const std::string& c : spellings(query_lower[2], n == 3)) {
        kelvin_starts.push_back(a + b + c);
      }
    }
  }
  std::string ascii_lead;
  append_quoted(ascii_lead, "\x01" + std::string(query_lower.substr(0, 2)));
  std::string roots = ascii_lead;
  if (!kelvin_starts.empty()) {
    roots = "(" + ascii_lead + " OR (\"\x01\x02\x02\" AND " + any_of(kelvin_starts) + "))";
  }
  const std::string query =
      "(" + lead + " AND " + ends + ") OR (" + root_mark_query() + " AND " + roots + ")";
  // A common start (a frequent word's first letters) marks thousands of roots: a trigram of the
  // query that few cells hold narrows them for less than reading them costs, where a common one
  // would cost more to intersect than the rows it rules out. A few are asked about.
  const std::vector<std::string> held = trigrams(query_lower, MatchKind::Like);
  Sampler sampler(conn);
  for (size_t i = 0; i < held.size() && i < kRareAsked; ++i) {
    std::string term;
    append_quoted(term, held[i]);
    auto count = sampler.count(term);
    ULV_TRY(count);
    if (*count * kRareShare <= Sampler::kWindow) return term + " AND (" + query + ")";
  }
  return query;
}

std::string root_mark_query() {
  return "\"\x03\x03\x03\"";
}

bool short_query_findable(std::string_view query_lower) {
  std::vector<std::string_view> points;
  if (!split_code_points(query_lower, points) || points.empty() || points.size() > 2) {
    return false;
  }
  for (std::string_view point : points) {
    if (point.size() == 1) {
      const char ch = point[0];
      if (ch < ' ' || ch == 0x7f || ch == '%' || ch == '_' || (ch >= 'A' && ch <= 'Z')) {
        return false;
      }
      continue;
    }
    // A valid sequence of two to four bytes.
    char32_t code = static_cast<unsigned char>(point[0]) & (0x7f >> point.size());
    for (size_t i = 1; i < point.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(point[i]) & 0x3f);
    }
    const bool caseless = (code >= 0x3000 && code <= 0x303f) ||  // CJK marks
                          (code >= 0x3040 && code <= 0x30ff) ||  // kana
                          (code >= 0x3400 && code <= 0x4dbf) || (code >= 0x4e00 && code <= 0x9fff) ||
                          (code >= 0xac00 && code <= 0xd7a3) ||  // Hangul syllables
                          (code >= 0xf900 && code <= 0xfaff) || (code >= 0x20000 && code <= 0x3134f);
    if (!caseless) return false;
  }
  return true;
}

Result<std::vector<int64_t>> rows_holding_short_query(db::Connection& conn,
                                                      std::string_view query_lower) {
  // The index's terms, one row per term and cell; a temporary table of this connection.
  ULV_TRY(conn.execute(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.ulv_search_terms"
      " USING fts5vocab(main, cells_search, instance)"));
  // Every term that begins with the query sorts from it up to the query followed by a byte no
  // UTF-8 text holds.
  std::string upper(query_lower);
  upper += '\xff';
  auto stmt = conn.prepare("SELECT doc FROM temp.ulv_search_terms WHERE term >= ?1 AND term < ?2");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(query_lower, upper));
  std::vector<int64_t> rows;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto row = stmt->int64(0);
    ULV_TRY(row);
    rows.push_back(*row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

Result<std::string> index_query(db::Connection& conn,
                                const std::vector<std::vector<std::string>>& groups, bool any) {
  std::vector<std::vector<std::string>> parts;
  if (any) {
    for (const auto& group : groups) {
      if (group.empty()) return std::string();
      parts.push_back(group);
    }
  } else {
    std::vector<std::string> all;
    std::unordered_set<std::string> seen;
    for (const auto& group : groups) {
      for (const std::string& trigram : group) {
        if (seen.insert(trigram).second) all.push_back(trigram);
      }
    }
    if (all.empty()) return std::string();
    parts.push_back(std::move(all));
  }
  Sampler sampler(conn);
  std::string query;
  for (auto& part : parts) {
    auto chosen = sampler.rarest(std::move(part));
    ULV_TRY(chosen);
    if (!query.empty()) query += " OR ";
    query += '(';
    for (size_t i = 0; i < chosen->size(); ++i) {
      if (i > 0) query += ' ';
      append_quoted(query, (*chosen)[i]);
    }
    query += ')';
  }
  return query;
}

}  // namespace ulv_server::queries
