/*
 * Tests moving a cell to a new parent and previous sibling, which means closing the gap in the old
 * sibling chain and opening one in the new. Successful moves are checked by the reported ids and
 * by reading the child order back; refused ones by their exact message and by a dump that must
 * equal the one taken before. The last test covers the inner variant, which works inside a
 * transaction that the caller opens and ends.
 */
#include <gtest/gtest.h>

#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::CellSpec;
using Names = std::vector<std::string>;

// Adds the expected text of the cycle error to the database fixture, with names translated to ids,
// so the ids must belong to the cells of the current test.
class CellMoves : public testing::CellDb {
 protected:
  std::string cycle(const std::string& cell, const std::string& parent) {
    return fmt::format("Cannot move cell {} under {} — would create a cycle", id(cell).to_string(),
                       id(parent).to_string());
  }
};

// Every row moves X, and X keeps its update time whatever happens to its links.
TEST_F(CellMoves, RelinksBothChainsAndReportsAffected) {
  const std::vector<CellSpec> apbc = {
      {"P", ""}, {"A", "P", ""}, {"X", "P", "A"}, {"B", "P", "X"}, {"C", "P", "B"}};
  struct Case {
    const char* what;
    std::vector<CellSpec> cells;
    const char* parent;
    // An empty string stands for no previous sibling, which asks for the first place under the
    // parent.
    const char* previous;
    // Compared in order, duplicates included. In "down by one" B appears twice: once as the next
    // sibling X leaves behind, once as its new previous sibling.
    Names affected;
    Names order_p;
    Names order_q;
  };
  // Moving X to the place it already holds succeeds and keeps the order. The list then stops at
  // the previous sibling A; the next sibling B is not reported, as its link stays the same.
  const Case cases[] = {
      {"down by one", apbc, "P", "B", {"X", "P", "A", "B", "B", "C"}, {"A", "B", "X", "C"}, {}},
      {"up to first",
       {{"P", ""}, {"A", "P", ""}, {"X", "P", "A"}, {"B", "P", "X"}},
       "P",
       "",
       {"X", "P", "A", "B"},
       {"X", "A", "B"},
       {}},
      {"middle to first",
       {{"P", ""}, {"A", "P", ""}, {"B", "P", "A"}, {"X", "P", "B"}, {"C", "P", "X"}},
       "P",
       "",
       {"X", "P", "B", "C", "A"},
       {"X", "A", "B", "C"},
       {}},
      {"first to end",
       {{"P", ""}, {"X", "P", ""}, {"A", "P", "X"}, {"B", "P", "A"}},
       "P",
       "B",
       {"X", "P", "A", "B"},
       {"A", "B", "X"},
       {}},
      {"to another parent",
       {{"P", ""},
        {"A", "P", ""},
        {"X", "P", "A"},
        {"B", "P", "X"},
        {"Q", ""},
        {"C", "Q", ""},
        {"D", "Q", "C"}},
       "Q",
       "C",
       {"X", "P", "A", "B", "C", "Q", "D"},
       {"A", "B"},
       {"C", "X", "D"}},
      {"already there", apbc, "P", "A", {"X", "P", "A"}, {"A", "X", "B", "C"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.cells);
    auto updated = column("X", "updated_at");
    auto affected = move_cell(conn, id("X"), opt(c.parent), opt(c.previous));
    ASSERT_TRUE(affected.ok()) << affected.error();
    EXPECT_EQ(names_of(*affected), c.affected);
    EXPECT_EQ(children("P"), c.order_p);
    // An empty order_q means that the row has no parent Q to look at.
    if (!c.order_q.empty()) {
      EXPECT_EQ(children("Q"), c.order_q);
    }
    EXPECT_EQ(column("X", "updated_at"), updated);
    // The full move ends its own transaction; one left open would also disturb the next row on
    // this shared connection.
    EXPECT_FALSE(conn.in_transaction());
  }
}

TEST_F(CellMoves, ToTheRootLevel) {
  reset({{"P", ""}, {"A", "P", ""}, {"X", "P", "A"}, {"B", "P", "X"}, {"R", ""}});
  auto affected = move_cell(conn, id("X"), std::nullopt, std::nullopt);
  ASSERT_TRUE(affected.ok()) << affected.error();
  // The first root-level cell without a previous sibling (here the old parent, listed once)
  // now follows the moved cell.
  EXPECT_EQ(names_of(*affected), (Names{"X", "P", "A", "B"}));
  EXPECT_EQ(children("P"), (Names{"A", "B"}));
  EXPECT_FALSE(column("X", "parent_id"));
  EXPECT_EQ(column("P", "previous_sibling_id"), id("X").to_string());
  // R had no previous sibling either, yet only one such root is relinked, so the root level can
  // still hold several cells without one.
  EXPECT_FALSE(column("R", "previous_sibling_id"));
}

// An embed counts as containing its target, so a cycle can run through parent links and embeds
// together.
TEST_F(CellMoves, RefusesCycles) {
  // X has child X1 with child X2; E (outside X) embeds X; F is E's parent; G embeds F.
  reset({{"X", ""},
         {"X1", "X", ""},
         {"X2", "X1", ""},
         {"F", ""},
         {"E", "F", "", "embed", "X"},
         {"G", "X2", "", "embed", "F"},
         {"H", ""},
         {"HE", "H", "", "embed", "X2"}});
  // These cells already loop through embeds: X holds X1, X2 and G, G embeds F, and F holds E,
  // which embeds X. The cycle check must therefore end on looping data as well. One dump serves
  // all rows because none of them may change anything.
  auto before = dump();
  struct Case {
    const char* cell;
    const char* parent;
  };
  // For the last row, H under X2 would give H > HE, which embeds X2, which would hold H again.
  const Case cases[] = {
      {"X", "X"},   // under itself
      {"X", "X2"},  // under a descendant
      {"X", "E"},   // under an embed of itself
      {"F", "X1"},  // an ancestor of an embed of X under a descendant of X
      {"X", "HE"},  // under an embed of a descendant
      {"H", "X2"},  // H holds an embed of X2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cell) + " under " + c.parent);
    auto moved = move_cell(conn, id(c.cell), id(c.parent), std::nullopt);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), cycle(c.cell, c.parent));
    EXPECT_EQ(dump(), before);
    // A refusal must close the transaction too, not only leave the rows alone.
    EXPECT_FALSE(conn.in_transaction());
  }
  // A reference is not an embed: it does not make a cycle.
  reset({{"X", ""}, {"R", "", "", "ref", "X"}});
  EXPECT_TRUE(move_cell(conn, id("X"), id("R"), std::nullopt).ok());
}

// Bad targets are refused with an error instead of being mended, for example by putting the cell
// at the end of the chain.
TEST_F(CellMoves, RefusesInconsistentPlaces) {
  reset({{"P", ""},
         {"A", "P", ""},
         {"X", "P", "A"},
         {"Q", ""},
         {"QA", "Q", ""},
         {"D", "", "", "markdown", "", true}});
  auto before = dump();
  struct Case {
    const char* what;
    const char* cell;
    const char* parent;
    const char* previous;
    // Held as std::string because most messages are built by fmt::format; a char pointer into such
    // a temporary would dangle once the table is set up.
    std::string error;
  };
  // Deleted cells are treated as absent, both as the cell to move and as the parent. An empty
  // parent means the root level, which the message names in words since there is no id to print.
  const Case cases[] = {
      {"missing cell", "nobody", "Q", "", "Query returned no rows"},
      {"deleted cell", "D", "Q", "", "Query returned no rows"},
      {"missing parent", "X", "nowhere", "",
       fmt::format("Cannot move cell {}: parent {} not found", id("X").to_string(),
                   id("nowhere").to_string())},
      {"deleted parent", "X", "D", "",
       fmt::format("Cannot move cell {}: parent {} not found", id("X").to_string(),
                   id("D").to_string())},
      {"previous under another parent", "X", "Q", "A",
       fmt::format("Cannot move cell {}: previous sibling {} is not a child of {}",
                   id("X").to_string(), id("A").to_string(), id("Q").to_string())},
      {"previous is the cell", "X", "P", "X",
       fmt::format("Cannot move cell {} after itself", id("X").to_string())},
      {"root level with a child as previous", "X", "", "QA",
       fmt::format("Cannot move cell {}: previous sibling {} is not a child of the root level",
                   id("X").to_string(), id("QA").to_string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto moved = move_cell(conn, id(c.cell), opt(c.parent), opt(c.previous));
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), c.error);
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(CellMoves, InnerMoveLeavesTheTransactionToTheCaller) {
  reset({{"P", ""}, {"A", "P", ""}, {"X", "P", "A"}, {"Q", ""}});
  ASSERT_TRUE(conn.execute_batch("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(move_cell_inner(conn, id("X"), id("Q"), std::nullopt).ok());
  // Still open here, so the inner move neither committed nor rolled back. The rollback below then
  // has to bring X back under P, which shows that the move was part of the caller's transaction.
  EXPECT_TRUE(conn.in_transaction());
  ASSERT_TRUE(conn.execute_batch("ROLLBACK").ok());
  EXPECT_EQ(children("P"), (Names{"A", "X"}));
}

}  // namespace
}  // namespace ulv_server::queries
