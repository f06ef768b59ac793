#pragma once
// Breadcrumbs (a cell's ancestors from the farthest found down to its parent), search hits
// with breadcrumbs, recent cells and tasks, and the tags in use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/queries/search.hpp"
#include "server/src/types/search.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

inline constexpr int kMaxBreadcrumbDepth = 10;

using BreadcrumbMap = std::map<base::Uuid, std::vector<types::BreadcrumbItem>>;

// One entry per identifier asked for; empty for a root, a deleted or missing cell, or a cell
// whose parent is deleted or missing. At most the 10 nearest ancestors are found.
Result<BreadcrumbMap> get_breadcrumbs_batch(db::Connection& conn,
                                            const std::vector<base::Uuid>& ids);

// Gives every hit with ancestors its breadcrumb; hits keep their order.
Result<void> attach_breadcrumbs(db::Connection& conn, std::vector<types::SearchResultItem>& hits);

Result<std::vector<types::SearchResultItem>> search_with_breadcrumb(db::Connection& conn,
                                                                    std::string_view query,
                                                                    SearchType type, uint64_t limit,
                                                                    uint64_t offset, bool deleted);

// `since` is inclusive, `until` exclusive; both compare as text with the stored updated_at.
Result<std::vector<types::SearchResultItem>> get_recent_cells_for_completion(
    db::Connection& conn, uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until);
Result<std::vector<types::SearchResultItem>> get_recent_cells_with_breadcrumb(
    db::Connection& conn, uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until);

// Live cells with a task status, newest change first. Note the limit comes last here.
Result<std::vector<types::SearchResultItem>> get_recent_todos_changed(
    db::Connection& conn, const std::optional<std::string>& since,
    const std::optional<std::string>& until, uint64_t limit);
Result<std::vector<types::SearchResultItem>> get_recent_todos_with_breadcrumb(
    db::Connection& conn, const std::optional<std::string>& since,
    const std::optional<std::string>& until, uint64_t limit);

// Distinct tags of live cells, sorted by their UTF-8 bytes.
Result<std::vector<std::string>> get_all_unique_tags(db::Connection& conn);

}  // namespace ulv_server::queries
