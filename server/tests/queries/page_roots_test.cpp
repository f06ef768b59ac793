#include "server/src/queries/page_roots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "server/tests/queries/query_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::at_minute;
using testing::RowSpec;
using testing::StoreDb;
using base::Uuid;

class PageRoots : public ::testing::Test {
 protected:
  Uuid add_page() {
    Uuid id = Uuid::generate_v4();
    auto done = db.conn.execute(
        "INSERT INTO pages (id, title, created_at, updated_at) VALUES (?1, 'p', ?2, ?2)",
        id.to_string(), at_minute(0));
    EXPECT_TRUE(done.ok()) << done.error();
    return id;
  }
  Uuid add_cell(std::optional<Uuid> parent = std::nullopt) {
    RowSpec row_spec;
    row_spec.content = "c";
    row_spec.parent = parent;
    return db.add(row_spec);
  }
  // The unread count of every page that has one.
  std::map<Uuid, int64_t> unread_by_page() {
    auto counts = page_unread_counts(db.conn);
    EXPECT_TRUE(counts.ok()) << counts.error();
    std::map<Uuid, int64_t> by_page;
    if (counts.ok())
      for (const auto& entry : *counts) by_page[entry.page_id] = entry.unread;
    return by_page;
  }
  // The page's unread cells as the walk in parts finds them, and as the one walk does: the
  // same set. The children are split one by one so that every part is walked on its own.
  std::pair<std::set<Uuid>, std::set<Uuid>> unread_in_parts_and_whole(const Uuid& page) {
    std::set<Uuid> parts, whole;
    auto roots = page_roots_unread(db.conn, page);
    EXPECT_TRUE(roots.ok()) << roots.error();
    for (const auto& root : roots.ok() ? *roots : std::vector<PageRootUnread>{}) {
      if (root.unread) parts.insert(root.root);
      auto children = page_root_children(db.conn, root.root);
      EXPECT_TRUE(children.ok()) << children.error();
      for (const Uuid& child : children.ok() ? *children : std::vector<Uuid>{}) {
        auto below = unread_cells_below_root(db.conn, root.root, {child});
        EXPECT_TRUE(below.ok()) << below.error();
        if (below.ok()) parts.insert(below->begin(), below->end());
      }
    }
    auto cells = page_unread_cells(db.conn, page);
    EXPECT_TRUE(cells.ok()) << cells.error();
    if (cells.ok()) whole.insert(cells->begin(), cells->end());
    return {parts, whole};
  }
  void expect_parts_as_whole(const Uuid& page) {
    auto [parts, whole] = unread_in_parts_and_whole(page);
    EXPECT_EQ(parts, whole) << "the walk in parts lists other cells than the one walk";
  }
  std::vector<Uuid> roots(const Uuid& page) {
    auto got = get_page_roots(db.conn, page);
    EXPECT_TRUE(got.ok()) << got.error();
    return got.ok() ? *got : std::vector<Uuid>{};
  }
  void link(const Uuid& page, const Uuid& root, std::optional<Uuid> previous) {
    auto done = db.conn.execute(
        "INSERT INTO page_roots (page_id, root_cell_id, previous_sibling_id) VALUES (?1, ?2, ?3)",
        page.to_string(), root.to_string(),
        previous ? std::optional<std::string>(previous->to_string()) : std::nullopt);
    ASSERT_TRUE(done.ok()) << done.error();
  }

  StoreDb db;
};

TEST_F(PageRoots, AddRemoveAndReorderKeepTheChain) {
  Uuid page = add_page();
  Uuid a = add_cell(), b = add_cell(), c = add_cell(), stranger = add_cell();
  EXPECT_TRUE(roots(page).empty());
  for (const Uuid& root : {a, b, c}) ASSERT_TRUE(add_page_root(db.conn, page, root).ok());
  EXPECT_EQ(roots(page), (std::vector<Uuid>{a, b, c}));

  ASSERT_TRUE(reorder_page_roots(db.conn, page, {c, b, a}).ok());
  EXPECT_EQ(roots(page), (std::vector<Uuid>{c, b, a}));
  // An identifier that is no root of the page is skipped.
  ASSERT_TRUE(reorder_page_roots(db.conn, page, {a, stranger, b, c}).ok());
  EXPECT_EQ(roots(page), (std::vector<Uuid>{a, b, c}));

  auto not_there = remove_page_root(db.conn, page, stranger);
  ASSERT_TRUE(not_there.ok());
  EXPECT_FALSE(*not_there);
  auto middle = remove_page_root(db.conn, page, b);
  ASSERT_TRUE(middle.ok());
  EXPECT_TRUE(*middle);
  EXPECT_EQ(roots(page), (std::vector<Uuid>{a, c}));
  ASSERT_TRUE(*remove_page_root(db.conn, page, a));
  EXPECT_EQ(roots(page), (std::vector<Uuid>{c}));
  ASSERT_TRUE(add_page_root(db.conn, page, a).ok());
  EXPECT_EQ(roots(page), (std::vector<Uuid>{c, a}));

  // A cell is the root of one page at most.
  Uuid other = add_page();
  EXPECT_FALSE(add_page_root(db.conn, other, a).ok());
  EXPECT_TRUE(roots(other).empty());
}

TEST_F(PageRoots, NoRootEverVanishesFromItsPage) {
  Uuid page = add_page();
  Uuid a = add_cell(), b = add_cell(), c = add_cell(), d = add_cell(), e = add_cell();
  // a is first, b follows a; c is a second first root; d names a root of no page; e names
  // itself.
  link(page, a, std::nullopt);
  link(page, b, a);
  link(page, c, std::nullopt);
  link(page, d, Uuid::generate_v4());
  link(page, e, e);
  auto order = roots(page);
  ASSERT_EQ(order.size(), 5u);
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<Uuid> all = {a, b, c, d, e};
  std::sort(all.begin(), all.end());
  EXPECT_EQ(sorted, all);

  // A reorder that leaves roots out puts them after the listed ones, in their old order.
  ASSERT_TRUE(reorder_page_roots(db.conn, page, {e, d}).ok());
  order = roots(page);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], e);
  EXPECT_EQ(order[1], d);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM page_roots WHERE previous_sibling_id IS NULL"), 1);
}

TEST_F(PageRoots, PageTreeListsEveryRootEvenADeletedOne) {
  Uuid page = add_page();
  EXPECT_TRUE(get_page_tree(db.conn, page)->empty());
  Uuid a = add_cell(), b = add_cell();
  Uuid child = add_cell(a);
  ASSERT_TRUE(add_page_root(db.conn, page, a).ok());
  ASSERT_TRUE(add_page_root(db.conn, page, b).ok());
  db.exec("UPDATE cells SET deleted_at = '2025-02-01T00:00:00+00:00' WHERE id = '" + b.to_string() +
          "'");
  auto tree = get_page_tree(db.conn, page);
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_EQ(tree->size(), 2u);
  EXPECT_EQ((*tree)[0].root_id, a);
  ASSERT_EQ((*tree)[0].cells.size(), 2u);
  EXPECT_EQ((*tree)[0].cells[1].id, child);
  EXPECT_EQ((*tree)[1].root_id, b);
  EXPECT_TRUE((*tree)[1].cells.empty());
}

TEST_F(PageRoots, UnreadCountsCellsAndMarkRead) {
  const std::string read_late = "2025-06-01T00:00:00+00:00";
  const std::string updated = "2025-03-01T00:00:00+00:00";
  auto row_spec = [&](std::optional<Uuid> parent, std::optional<std::string> read_at,
                  std::optional<std::string> deleted_at = std::nullopt) {
    RowSpec s;
    s.content = "x";
    s.parent = parent;
    s.updated_at = updated;
    s.read_at = std::move(read_at);
    s.deleted_at = std::move(deleted_at);
    return db.add(s);
  };
  Uuid page = add_page(), quiet = add_page(), gone_root_page = add_page();
  Uuid r1 = row_spec(std::nullopt, std::nullopt);       // unread
  Uuid c1 = row_spec(r1, read_late);                    // read
  Uuid c2 = row_spec(r1, "2025-02-01T00:00:00+00:00");  // edited after reading
  Uuid dead = row_spec(r1, std::nullopt, updated);      // deleted: not counted
  row_spec(dead, std::nullopt);                         // below a deleted cell: left out
  Uuid r2 = row_spec(std::nullopt, read_late);
  row_spec(r2, std::nullopt);  // unread
  ASSERT_TRUE(add_page_root(db.conn, page, r1).ok());
  ASSERT_TRUE(add_page_root(db.conn, page, r2).ok());
  Uuid q = row_spec(std::nullopt, read_late);
  ASSERT_TRUE(add_page_root(db.conn, quiet, q).ok());
  Uuid deleted_root = row_spec(std::nullopt, std::nullopt, updated);
  Uuid live_child = row_spec(deleted_root, std::nullopt);
  ASSERT_TRUE(add_page_root(db.conn, gone_root_page, deleted_root).ok());

  EXPECT_EQ(unread_by_page(), (std::map<Uuid, int64_t>{{page, 3}, {gone_root_page, 1}}));

  auto cells = page_unread_cells(db.conn, page);
  ASSERT_TRUE(cells.ok());
  EXPECT_EQ(cells->size(), 3u);
  EXPECT_EQ(std::count(cells->begin(), cells->end(), c1), 0);
  EXPECT_EQ(std::count(cells->begin(), cells->end(), c2), 1);
  EXPECT_EQ(*page_unread_cells(db.conn, gone_root_page), std::vector<Uuid>{live_child});
  for (const Uuid& each : {page, quiet, gone_root_page}) expect_parts_as_whole(each);

  // Every live cell of the page gets the new read time, already-read ones included.
  auto marked = mark_page_read(db.conn, page);
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_EQ(*marked, 5);
  EXPECT_EQ(
      db.count("SELECT COUNT(*) FROM cells WHERE deleted_at IS NOT NULL AND read_at IS NOT NULL"),
      0);
  auto marked_gone = mark_page_read(db.conn, gone_root_page);
  ASSERT_TRUE(marked_gone.ok());
  EXPECT_EQ(*marked_gone, 1);
  auto counts = page_unread_counts(db.conn);
  ASSERT_TRUE(counts.ok());
  EXPECT_TRUE(counts->empty());
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM cells WHERE updated_at = '" + updated + "'"), 10);
}

TEST_F(PageRoots, ParentLoopDoesNotHangUnreadQueries) {
  Uuid page = add_page();
  Uuid a = add_cell();
  Uuid b = add_cell(a);
  db.exec("UPDATE cells SET parent_id = '" + b.to_string() + "' WHERE id = '" + a.to_string() +
          "'");
  ASSERT_TRUE(add_page_root(db.conn, page, a).ok());
  auto counts = page_unread_counts(db.conn);
  ASSERT_TRUE(counts.ok()) << counts.error();
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ(counts->front().unread, 2);
  expect_parts_as_whole(page);
  EXPECT_EQ(*mark_page_read(db.conn, page), 2);
}

TEST_F(PageRoots, UnreadQueriesTakeACellOncePerPageThatShowsIt) {
  // `mid` is a root of the page and also under the page's other root; the other page shows
  // the cell under `mid`, which the first page shows too.
  Uuid page = add_page(), other = add_page();
  Uuid top = add_cell();
  Uuid mid = add_cell(top);
  Uuid leaf = add_cell(mid);
  for (const Uuid& root : {top, mid}) ASSERT_TRUE(add_page_root(db.conn, page, root).ok());
  ASSERT_TRUE(add_page_root(db.conn, other, leaf).ok());
  EXPECT_EQ(unread_by_page(), (std::map<Uuid, int64_t>{{page, 3}, {other, 1}}));
  auto cells = page_unread_cells(db.conn, page);
  ASSERT_TRUE(cells.ok()) << cells.error();
  EXPECT_EQ(cells->size(), 3u);
  for (const Uuid& each : {page, other}) expect_parts_as_whole(each);
  EXPECT_EQ(*mark_page_read(db.conn, page), 3);
}

}  // namespace
}  // namespace ulv_server::queries
