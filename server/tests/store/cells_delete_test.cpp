#include <gtest/gtest.h>

#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::CellSpec;
using Names = std::vector<std::string>;

class CellDeletes : public testing::CellDb {
 protected:
  void SetUp() override {
    CellDb::SetUp();
    // A, B, C under P; B has B1 with B2 below it and a second child B3; OUT depends on B1.
    add({{"P", ""},
         {"A", "P", ""},
         {"B", "P", "A"},
         {"C", "P", "B"},
         {"B1", "B", ""},
         {"B2", "B1", ""},
         {"B3", "B", "B1"},
         {"OUT", ""}});
    ASSERT_TRUE(conn.execute("UPDATE cells SET properties = ?1 WHERE id = ?2",
                             fmt::format(R"({{"depends_on":["{}"]}})", id("B1").to_string()),
                             id("OUT").to_string())
                    .ok());
  }
  Names live_tree(const std::string& root) {
    Names out;
    auto cells = get_cell_tree(conn, id(root));
    EXPECT_TRUE(cells.ok());
    for (const auto& c : *cells) out.push_back(name_of(c.id));
    return out;
  }
};

TEST_F(CellDeletes, RecursiveDeleteAndRestoreRoundTrip) {
  auto before = dump();
  auto deleted = delete_cell_recursive(conn, id("B"));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(names_of(*deleted), (Names{"B", "B3", "B1", "B2", "P", "OUT"}));
  EXPECT_EQ(children("P"), (Names{"A", "C"}));
  EXPECT_EQ(column("C", "previous_sibling_id"), id("A").to_string());
  auto stamp = column("B", "deleted_at");
  ASSERT_TRUE(stamp);
  for (const char* n : {"B1", "B2", "B3"}) EXPECT_EQ(column(n, "deleted_at"), stamp) << n;
  EXPECT_EQ(column("OUT", "properties"), "{}");
  EXPECT_FALSE(conn.in_transaction());

  auto restored = restore_cell_recursive(conn, id("B"));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(names_of(restored->restored_ids), (Names{"B", "B3", "B1", "B2"}));
  EXPECT_EQ(restored->parent_id, id("P"));
  EXPECT_EQ(children("P"), (Names{"A", "B", "C"}));
  EXPECT_EQ(live_tree("B"), (Names{"B", "B3", "B1", "B2"}));
  // Only the dependency that the deletion removed stays removed.
  EXPECT_EQ(column("OUT", "properties"), "{}");
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(CellDeletes, RecursiveDeleteOfFirstAndOfAlreadyDeletedParts) {
  ASSERT_TRUE(delete_cell_recursive(conn, id("B1")).ok());
  auto b1_stamp = column("B1", "deleted_at");
  EXPECT_FALSE(column("B3", "previous_sibling_id"));  // B3 is now first under B
  // Already deleted descendants keep their time and are not listed again.
  auto deleted = delete_cell_recursive(conn, id("B"));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(names_of(*deleted), (Names{"B", "B3", "P"}));
  EXPECT_EQ(column("B1", "deleted_at"), b1_stamp);
  // A missing cell is no error: the list holds it alone.
  auto missing = delete_cell_recursive(conn, id("nobody"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(names_of(*missing), Names{"nobody"});
}

TEST_F(CellDeletes, DeleteWithSiblingsPutsTheChildrenInItsPlace) {
  auto deleted = delete_cell_and_update_siblings(conn, id("B"));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(names_of(*deleted), (Names{"B", "P", "A", "C", "B1", "B3"}));
  EXPECT_EQ(children("P"), (Names{"A", "B1", "B3", "C"}));
  EXPECT_EQ(column("B1", "previous_sibling_id"), id("A").to_string());
  EXPECT_EQ(column("C", "previous_sibling_id"), id("B3").to_string());
  EXPECT_EQ(live_tree("B1"), (Names{"B1", "B2"}));
  EXPECT_TRUE(column("B", "deleted_at"));
  // The first of several and a cell without children.
  ASSERT_TRUE(delete_cell_and_update_siblings(conn, id("A")).ok());
  ASSERT_TRUE(delete_cell_and_update_siblings(conn, id("C")).ok());
  EXPECT_EQ(children("P"), (Names{"B1", "B3"}));
  EXPECT_FALSE(column("B1", "previous_sibling_id"));
}

TEST_F(CellDeletes, DeleteWithSiblingsOfAPageRootPutsItsChildrenOnThePage) {
  auto page = create_page(conn, "page", std::nullopt);
  auto other = create_page(conn, "other", std::nullopt);
  ASSERT_TRUE(page.ok() && other.ok());
  // The page shows OUT, P, B; the other page shows C already.
  for (const char* root : {"OUT", "P", "B"}) ASSERT_TRUE(add_page_root(conn, *page, id(root)).ok());
  ASSERT_TRUE(add_page_root(conn, *other, id("C")).ok());
  auto roots = [&](const base::Uuid& of) { return names_of(*get_page_roots(conn, of)); };

  // A root with a parent: its children go into that parent, and onto the page in its place.
  ASSERT_TRUE(delete_cell_and_update_siblings(conn, id("B")).ok());
  EXPECT_EQ(children("P"), (Names{"A", "B1", "B3", "C"}));
  EXPECT_EQ(roots(*page), (Names{"OUT", "P", "B1", "B3"}));
  // A top-level root: its children stand at the top level, in its place on the page; one that
  // is a root of another page stays there.
  ASSERT_TRUE(delete_cell_and_update_siblings(conn, id("P")).ok());
  for (const char* n : {"A", "B1", "B3", "C"}) EXPECT_FALSE(column(n, "parent_id")) << n;
  EXPECT_EQ(roots(*page), (Names{"OUT", "A", "B1", "B3"}));
  EXPECT_EQ(roots(*other), (Names{"C"}));
  // The last root with no children leaves no trace.
  ASSERT_TRUE(delete_cell_and_update_siblings(conn, id("B3")).ok());
  EXPECT_EQ(roots(*page), (Names{"OUT", "A", "B1"}));
}

TEST_F(CellDeletes, PlainDeleteTouchesNothingElse) {
  auto first = delete_cell(conn, id("B1"));
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*delete_cell(conn, id("B1")));
  EXPECT_EQ(column("B3", "previous_sibling_id"), id("B1").to_string());
  EXPECT_FALSE(column("B2", "deleted_at"));
  EXPECT_EQ(column("OUT", "properties"), "{}");
}

TEST_F(CellDeletes, RestoreErrorsAndRootCells) {
  auto live = restore_cell_recursive(conn, id("A"));
  ASSERT_FALSE(live.ok());
  EXPECT_EQ(live.error(), fmt::format("Cell {} is not deleted", id("A").to_string()));
  EXPECT_EQ(live.error_kind(), ErrorKind::conflict);
  auto never = restore_cell_recursive(conn, id("nobody"));
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error(), fmt::format("Cell {} not found", id("nobody").to_string()));
  EXPECT_EQ(never.error_kind(), ErrorKind::not_found);

  ASSERT_TRUE(delete_cell_recursive(conn, id("P")).ok());
  auto restored = restore_cell_recursive(conn, id("P"));
  ASSERT_TRUE(restored.ok());
  EXPECT_FALSE(restored->parent_id);
  EXPECT_EQ(restored->restored_ids.size(), 8u - 1);  // every cell but OUT
  EXPECT_EQ(children("P"), (Names{"A", "B", "C"}));
}

TEST_F(CellDeletes, RestoreBringsBackDescendantsDeletedAtOtherTimesAsOneChain) {
  // B1 goes first (B3 becomes first under B), then B with B3.
  ASSERT_TRUE(delete_cell_recursive(conn, id("B1")).ok());
  ASSERT_TRUE(delete_cell_recursive(conn, id("B")).ok());
  auto restored = restore_cell_recursive(conn, id("B"));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->restored_ids.size(), 4u);
  EXPECT_EQ(children("P"), (Names{"A", "B", "C"}));
  // B1 and B3 both had no previous sibling; the restored chain is one path again.
  auto under_b = children("B");
  ASSERT_EQ(under_b.size(), 2u);
  EXPECT_FALSE(column(under_b[0], "previous_sibling_id"));
  EXPECT_EQ(column(under_b[1], "previous_sibling_id"), id(under_b[0]).to_string());
}

TEST_F(CellDeletes, RestoreWhenTheOldPreviousSiblingIsGone) {
  ASSERT_TRUE(delete_cell_recursive(conn, id("B")).ok());
  ASSERT_TRUE(delete_cell_recursive(conn, id("A")).ok());  // B's old previous sibling
  ASSERT_TRUE(restore_cell_recursive(conn, id("B")).ok());
  // The cell joins at the end of its parent's chain instead of dangling.
  EXPECT_EQ(children("P"), (Names{"C", "B"}));
  EXPECT_EQ(column("B", "previous_sibling_id"), id("C").to_string());
}

TEST_F(CellDeletes, WalksEndOnAStoredParentLoop) {
  // L1 and L2 name each other as parent (written by hand); the walks must still end.
  add({{"L1", "L2"}, {"L2", "L1"}, {"M", "L1"}});
  auto deleted = delete_cell_recursive(conn, id("L1"));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(names_of(*deleted), (Names{"L1", "M", "L2", "L2"}));  // the subtree, then L1's parent
  // M's ancestry loops without passing M: it may come back. L1 would bring the loop back.
  ASSERT_TRUE(restore_cell_recursive(conn, id("M")).ok());
  auto looped = restore_cell_recursive(conn, id("L1"));
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error_kind(), ErrorKind::conflict);
  EXPECT_TRUE(column("L1", "deleted_at"));
}

TEST_F(CellDeletes, NoMoveSaveOrRestoreClosesALoopThroughADeletedCell) {
  // B > B1 > B2. B1 goes alone: B2 stays live under it, and B1 keeps B as its parent.
  ASSERT_TRUE(delete_cell(conn, id("B1")).ok());
  auto moved = move_cell(conn, id("B"), id("B2"), std::nullopt);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error_kind(), ErrorKind::conflict);
  types::CellRecord record;
  record.id = id("B");
  record.content = "B";
  record.parent_id = id("B2");
  auto saved = save_cell_records(conn, {record});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error_kind(), ErrorKind::conflict);

  // The same loop written by an older build: restoring B1 would close it.
  ASSERT_TRUE(
      conn.execute("UPDATE cells SET parent_id = ?1, previous_sibling_id = NULL WHERE id = ?2",
                   id("B2").to_string(), id("B").to_string())
          .ok());
  auto before = dump();
  auto restored = restore_cell_recursive(conn, id("B1"));
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error_kind(), ErrorKind::conflict);
  EXPECT_EQ(restored.error(),
            fmt::format("Cannot restore cell {}: its parent {} now lies inside it — would create a "
                        "cycle",
                        id("B1").to_string(), id("B").to_string()));
  EXPECT_EQ(dump(), before);
  EXPECT_FALSE(conn.in_transaction());
}

}  // namespace
}  // namespace ulv_server::queries
