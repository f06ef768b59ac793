#pragma once
// The ordered root cells of a page (a chain through page_roots.previous_sibling_id), the
// tree of a page, and the unread state of pages.

#include <cstdint>
#include <utility>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

struct PageTreeEntry {
  base::Uuid root_id;
  std::vector<types::CellRecord> cells;  // the root's tree, as get_cell_tree reads it
};

struct PageUnreadCount {
  base::Uuid page_id;
  int64_t unread = 0;
};

// Roots in chain order. Roots the chain does not reach (a second first root, a link to a
// root that is not on the page, a loop) follow after it, so no root ever vanishes.
Result<std::vector<base::Uuid>> get_page_roots(db::Connection& conn, const base::Uuid& page_id);

Result<std::vector<PageTreeEntry>> get_page_tree(db::Connection& conn, const base::Uuid& page_id);

// Appends the cell as the page's last root.
Result<void> add_page_root(db::Connection& conn, const base::Uuid& page_id,
                           const base::Uuid& root_id);

// Takes the root out and links its successor to its predecessor; false when it was not on
// the page.
Result<bool> remove_page_root(db::Connection& conn, const base::Uuid& page_id,
                              const base::Uuid& root_id);

// Rewrites the order in one transaction. Identifiers that are not roots of the page are
// skipped; roots the list leaves out follow after the listed ones, in their old order.
Result<void> reorder_page_roots(db::Connection& conn, const base::Uuid& page_id,
                                const std::vector<base::Uuid>& root_ids);

// Pages with at least one unread live cell in the subtrees of their roots.
Result<std::vector<PageUnreadCount>> page_unread_counts(db::Connection& conn);

Result<std::vector<base::Uuid>> page_unread_cells(db::Connection& conn, const base::Uuid& page_id);

// The same walk in parts, so that a large page is walked on several connections side by side:
// the page's roots with whether each is unread (a missing or deleted root is not), each root's
// live children, and the unread cells of the subtrees under some of a root's children (those
// children included). Together they list what page_unread_cells lists, with repeats.
struct PageRootUnread {
  base::Uuid root;
  bool unread = false;
};
Result<std::vector<PageRootUnread>> page_roots_unread(db::Connection& conn,
                                                      const base::Uuid& page_id);
Result<std::vector<base::Uuid>> page_root_children(db::Connection& conn, const base::Uuid& root);
Result<std::vector<base::Uuid>> unread_cells_below_root(db::Connection& conn,
                                                        const base::Uuid& root,
                                                        const std::vector<base::Uuid>& children);

// Stamps the current time as read time on every live cell of the page; returns how many.
Result<int64_t> mark_page_read(db::Connection& conn, const base::Uuid& page_id);

}  // namespace ulv_server::queries
