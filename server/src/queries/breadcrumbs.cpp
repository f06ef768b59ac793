#include "server/src/queries/breadcrumbs.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "server/src/queries/row_ids.hpp"
#include "server/src/queries/search_text.hpp"
#include "base/json_reader.hpp"

namespace ulv_server::queries {

namespace {

// Identifiers per breadcrumb statement, kept well under SQLite's host-parameter limit.
size_t breadcrumb_chunk_size(db::Connection& conn) {
  // A negative new value makes sqlite3_limit report the limit without changing it. The lower bound
  // of 1 keeps the chunk loop moving forward.
  int limit = sqlite3_limit(conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  return static_cast<size_t>(std::clamp(limit, 1, 500));
}

// Appends to the map the ancestors of `count` ids, starting at `ids`. The caller keeps `count`
// within the chunk size, since each id takes one parameter.
Result<void> breadcrumbs_of_chunk(db::Connection& conn, const base::Uuid* ids, size_t count,
                                  BreadcrumbMap& map) {
  std::string placeholders;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += fmt::format("?{}", i + 1);
  }
  // Depth counts upwards from the parent at 1. For a target below A > B > C, C has depth 1, B 2
  // and A 3, and the descending order delivers A, B, C: outermost first, ready to append. A
  // deleted ancestor ends the chain, so the crumbs then begin just below it. The depth bound caps
  // long chains and also ends the recursion when parent links form a cycle, which UNION ALL would
  // not detect.
  auto stmt = conn.prepare(fmt::format(
      "WITH RECURSIVE target_parents AS ("
      " SELECT id AS target_id, parent_id FROM cells"
      " WHERE id IN ({}) AND deleted_at IS NULL),"
      " ancestors(target_id, id, content, type, parent_id, depth) AS ("
      " SELECT tp.target_id, c.id, c.content, c.type, c.parent_id, 1"
      " FROM target_parents tp JOIN cells c ON c.id = tp.parent_id AND c.deleted_at IS NULL"
      " WHERE tp.parent_id IS NOT NULL"
      " UNION ALL"
      " SELECT a.target_id, c.id, c.content, c.type, c.parent_id, a.depth + 1"
      " FROM ancestors a JOIN cells c ON c.id = a.parent_id AND c.deleted_at IS NULL"
      " WHERE a.depth < {})"
      " SELECT target_id, id, content, type, depth FROM ancestors"
      " ORDER BY target_id, depth DESC",
      placeholders, kMaxBreadcrumbDepth));
  ULV_TRY(stmt);
  for (size_t i = 0; i < count; ++i) {
    // SQLite numbers its parameters from 1, matching the "?1, ?2, ?3" built above.
    ULV_TRY(stmt->bind(static_cast<int>(i + 1), ids[i].to_string()));
  }
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto target = uuid_column(*stmt, 0);
    ULV_TRY(target);
    auto id = uuid_column(*stmt, 1);
    ULV_TRY(id);
    auto content = stmt->text(2);
    ULV_TRY(content);
    auto type = stmt->text(3);
    ULV_TRY(type);
    types::BreadcrumbItem item;
    item.id = id->to_string();
    // Only markdown cells are reduced to plain text; the content of other types is passed on as
    // stored.
    item.content = *type == "markdown" ? plain_text_from_markdown(*content) : std::move(*content);
    map[*target].push_back(std::move(item));
  }
  return {};
}

Result<std::vector<types::SearchResultItem>> recent_list(db::Connection& conn, bool todos_only,
                                                         uint64_t limit,
                                                         const std::optional<std::string>& since,
                                                         const std::optional<std::string>& until) {
  std::string window;
  // The window includes `since` and excludes `until`, so adjoining windows share no cell. The
  // bounds are compared as text, so they must be in the same format as the stored updated_at.
  if (since) window += "AND updated_at >= ?";
  if (until) window += std::string(window.empty() ? "" : " ") + "AND updated_at < ?";
  std::string sql = fmt::format(
      "SELECT id, type, content, updated_at, {} AS task_status FROM cells"
      " WHERE deleted_at IS NULL",
      kTaskStatusSql);
  if (todos_only) sql += fmt::format(" AND ({}) IS NOT NULL", kTaskStatusSql);
  if (!window.empty()) sql += " " + window;
  // The limit is written into the SQL and not bound; it is a number clamped to the signed 64-bit
  // range that SQLite's LIMIT takes.
  sql += fmt::format(" ORDER BY updated_at DESC LIMIT {}", clamp_to_i64(limit));
  auto stmt = conn.prepare(sql);
  ULV_TRY(stmt);
  // Plain "?" parameters are numbered from left to right, so the binds must follow the order in
  // which the window was built. With `until` alone, it becomes parameter 1.
  int index = 1;
  if (since) ULV_TRY(stmt->bind(index++, *since));
  if (until) ULV_TRY(stmt->bind(index++, *until));
  std::vector<types::SearchResultItem> hits;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    // The arguments are column positions; column 3, updated_at, is skipped here and read
    // separately below.
    auto hit = hit_from_row(*stmt, 0, 1, 2, 4);
    ULV_TRY(hit);
    auto updated = stmt->optional_text(3);
    ULV_TRY(updated);
    hit->updated_at = std::move(*updated);
    hits.push_back(std::move(*hit));
  }
  return hits;
}

}  // namespace

Result<BreadcrumbMap> get_breadcrumbs_batch(db::Connection& conn,
                                            const std::vector<base::Uuid>& ids) {
  BreadcrumbMap map;
  if (ids.empty()) return map;
  // Gives each id an entry up front, so a top-level cell has an empty list and is not absent from
  // the map.
  for (const base::Uuid& id : ids) map.emplace(id, std::vector<types::BreadcrumbItem>{});
  const size_t chunk = breadcrumb_chunk_size(conn);
  // With a chunk of 500, 1200 ids go out as 500, 500 and 200.
  for (size_t start = 0; start < ids.size(); start += chunk) {
    ULV_TRY(
        breadcrumbs_of_chunk(conn, ids.data() + start, std::min(chunk, ids.size() - start), map));
  }
  return map;
}

// A hit whose id is not a UUID is left out of the lookup and stays as it was, without failing the
// others. A hit without ancestors gets an empty breadcrumb.
Result<void> attach_breadcrumbs(db::Connection& conn, std::vector<types::SearchResultItem>& hits) {
  if (hits.empty()) return {};
  std::vector<base::Uuid> ids;
  ids.reserve(hits.size());
  for (const auto& hit : hits) {
    if (auto id = base::Uuid::parse(hit.id)) ids.push_back(*id);
  }
  auto map = get_breadcrumbs_batch(conn, ids);
  ULV_TRY(map);
  for (auto& hit : hits) {
    auto id = base::Uuid::parse(hit.id);
    if (!id) continue;
    if (auto it = map->find(*id); it != map->end()) hit.set_breadcrumb(it->second);
  }
  return {};
}

Result<std::vector<types::SearchResultItem>> search_with_breadcrumb(db::Connection& conn,
                                                                    std::string_view query,
                                                                    SearchType type, uint64_t limit,
                                                                    uint64_t offset, bool deleted) {
  auto hits = search_with_type(conn, query, type, limit, offset, deleted);
  ULV_TRY(hits);
  ULV_TRY(attach_breadcrumbs(conn, *hits));
  return hits;
}

Result<std::vector<types::SearchResultItem>> get_recent_cells_for_completion(
    db::Connection& conn, uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until) {
  return recent_list(conn, false, limit, since, until);
}

Result<std::vector<types::SearchResultItem>> get_recent_cells_with_breadcrumb(
    db::Connection& conn, uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until) {
  auto hits = recent_list(conn, false, limit, since, until);
  ULV_TRY(hits);
  ULV_TRY(attach_breadcrumbs(conn, *hits));
  return hits;
}

Result<std::vector<types::SearchResultItem>> get_recent_todos_changed(
    db::Connection& conn, const std::optional<std::string>& since,
    const std::optional<std::string>& until, uint64_t limit) {
  return recent_list(conn, true, limit, since, until);
}

Result<std::vector<types::SearchResultItem>> get_recent_todos_with_breadcrumb(
    db::Connection& conn, const std::optional<std::string>& since,
    const std::optional<std::string>& until, uint64_t limit) {
  auto hits = recent_list(conn, true, limit, since, until);
  ULV_TRY(hits);
  ULV_TRY(attach_breadcrumbs(conn, *hits));
  return hits;
}

// Merges the tag arrays of the cells that are not deleted into a sorted list without duplicates:
// ["b","a"] and ["b"] give "a", "b".
Result<std::vector<std::string>> get_all_unique_tags(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT tags FROM cells WHERE tags != '[]' AND tags IS NOT NULL AND deleted_at IS NULL");
  ULV_TRY(stmt);
  std::set<std::string> tags;
  while (true) {
    auto has_row = stmt->step();
    ULV_TRY(has_row);
    if (!*has_row) break;
    auto text = stmt->text(0);
    ULV_TRY(text);
    // The bounded reader: a hand-edited column must not exhaust the stack.
    auto json = base::parse_json(*text);
    // A column that is not a JSON array is passed over, so one damaged row does not fail the list.
    if (!json.ok() || !json->is_array()) continue;
    bool all_strings =
        std::all_of(json->begin(), json->end(), [](const auto& tag) { return tag.is_string(); });
    // One element that is not a string discards all the tags of that cell, its strings included:
    // ["a",1] adds nothing.
    if (!all_strings) continue;
    for (const auto& tag : *json) tags.insert(tag.template get<std::string>());
  }
  // std::string compares as unsigned bytes, which is UTF-8 byte order.
  return std::vector<std::string>(tags.begin(), tags.end());
}

}  // namespace ulv_server::queries
