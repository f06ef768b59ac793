#pragma once
// The trigram index over cell text. It only narrows a search to candidate rows: every search
// still applies its own conditions to them, so the index decides how many rows are read and
// never which rows match.

#include <string>
#include <string_view>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

inline constexpr const char* kSearchIndexTable = "cells_search";
// Rows saved since the index last took them in; every search reads them as candidates.
inline constexpr const char* kSearchPendingTable = "cells_search_pending";

// Creates the index and the triggers that keep it current when any of them is missing, and
// fills it from the cells already stored, all in one transaction. Cheap when all are there.
Result<void> ensure_search_index(db::Connection& conn);

// Takes the rows that saves noted since the last batch into the index.
Result<void> catch_up_search_index(db::Connection& conn);

// Whether the index and all its triggers exist on the connection's database.
Result<bool> search_index_ready(db::Connection& conn);

// How a search compares a text with cell content: LIKE treats % and _ as wildcards, the exact
// modes compare every character literally.
enum class MatchKind { Like, Literal };

// The trigrams that every cell containing `text` (ASCII case ignored) holds: those of its runs
// of literal characters, each once. Empty when no run is three characters long or the text is
// not valid UTF-8; such a text cannot narrow a search.
std::vector<std::string> trigrams(std::string_view text, MatchKind kind);

// The index query for cells that hold every trigram of every group (`any` false), or every
// trigram of at least one group (`any` true); bound to "cells_search MATCH ?". Only the few
// rarest trigrams of a group are asked for: the rest cost more to intersect than they save.
// Empty when the groups cannot narrow: all are empty, or for `any` one is.
Result<std::string> index_query(db::Connection& conn,
                                const std::vector<std::vector<std::string>>& groups, bool any);

// The index query for rows whose text may start with the first two characters of
// `query_lower` (after blanks): the only rows whose text can start with or equal the query.
// Empty unless the query starts with two printable ASCII characters.
std::string leading_marks_query(std::string_view query_lower);

// The index query for the rows that a one-word smart search of `query_lower` may rank above
// every other row that starts with the query: rows whose text may equal it once lower-cased and
// trimmed of white space, and rows that may be roots and may start with it. With those known,
// the rest of the rows that start with the query rank by table order alone. Empty unless the
// query is at least three printable ASCII characters.
Result<std::string> top_ranked_query(db::Connection& conn, std::string_view query_lower);

// The index query for rows that may be roots.
std::string root_mark_query();

// Whether the index can name the rows holding `query_lower`, a query of one or two characters
// too short for a trigram: only characters the index folds as LIKE does and that are no LIKE
// wildcard or control character (ASCII, and scripts without case).
bool short_query_findable(std::string_view query_lower);

// The rowids, ascending and each once, of the rows whose indexed text holds a trigram that
// begins with `query_lower` (short_query_findable). Every text is followed by the index's
// marks, so each occurrence of the query starts a trigram: this is every row that holds it,
// and some that no longer do. Rows saved since the last batch are not among them.
Result<std::vector<int64_t>> rows_holding_short_query(db::Connection& conn,
                                                      std::string_view query_lower);

}  // namespace ulv_server::queries
