/*
 * Tests reading cells back: sibling order, whole trees, root cells, single records, embed targets,
 * and the mapping of a database row to a record. Much of it feeds in damaged data, such as broken
 * or looping sibling chains, embeds that lead back to themselves and unreadable column values, and
 * pins down which damage is tolerated and which is an error. Cells are written through the fixture
 * by short name, and raw SQL is used where a column needs a value a normal cell would not hold.
 */
#include <gtest/gtest.h>

#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::CellSpec;
using Names = std::vector<std::string>;

// Adds a way to read a subtree as a list of names, so that the walk order can be compared
// directly.
class CellReads : public testing::CellDb {
 protected:
  // A failed read is recorded as a test failure and yields an empty list, so the caller can go on
  // without touching a missing value.
  Names tree(const std::string& root) {
    auto cells = get_cell_tree(conn, id(root));
    EXPECT_TRUE(cells.ok()) << cells.error();
    Names out;
    if (cells.ok())
      for (const auto& c : *cells) out.push_back(name_of(c.id));
    return out;
  }
};

TEST_F(CellReads, SiblingOrderToleratesBrokenChains) {
  struct Case {
    const char* what;
    std::vector<CellSpec> children;  // inserted in this row order
    Names expected;
  };
  // Live children are not lost, however broken the links. Those reached from a start come first;
  // the rest follow in row order. Where two claim one place, the later row goes first: B and B2
  // both follow A, giving A, B2, B. An unreadable link counts as none, so G competes with A for
  // first place and wins as the later row.
  const Case cases[] = {
      {"clean chain stored backwards",
       {{"A", "P", "B"}, {"B", "P", "C"}, {"C", "P", ""}},
       {"C", "B", "A"}},
      {"previous sibling deleted",
       {{"A", "P", ""}, {"B", "P", "A"}, {"D", "P", "", "markdown", "", true}, {"X", "P", "D"}},
       {"A", "B", "X"}},
      {"two firsts: the later row wins", {{"F1", "P", ""}, {"F2", "P", ""}}, {"F2", "F1"}},
      {"two claim the same place",
       {{"A", "P", ""}, {"B", "P", "A"}, {"B2", "P", "A"}},
       {"A", "B2", "B"}},
      {"names itself", {{"A", "P", ""}, {"S", "P", "S"}}, {"A", "S"}},
      {"loop no start reaches",
       {{"A", "P", ""}, {"M1", "P", "M2"}, {"M2", "P", "M1"}},
       {"A", "M1", "M2"}},
      {"no first at all", {{"M1", "P", "M2"}, {"M2", "P", "M1"}}, {"M1", "M2"}},
      {"unreadable previous sibling counts as none",
       {{"A", "P", ""}, {"G", "P", "raw:garbage"}},
       {"G", "A"}},
      {"only deleted children", {{"A", "P", "", "markdown", "", true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name maps are emptied along with the table, since later rows use the same names for new
    // cells.
    ids.clear();
    names.clear();
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    add({{"P", ""}});
    add(c.children);
    EXPECT_EQ(children("P"), c.expected);
  }
}

TEST_F(CellReads, ChildWithMalformedIdFailsTheListing) {
  add({{"P", ""}, {"raw:not-a-uuid", "P"}});
  // The child's own id cannot be replaced by a default, so one bad id fails the whole list, unlike
  // an unreadable previous sibling.
  EXPECT_FALSE(find_children(conn, id("P")).ok());
}

TEST_F(CellReads, TreeIsDepthFirstFollowsEmbedsAndVisitsEachCellOnce) {
  // R has A, B; A has A1; B embeds T, which has T1, T2; T2 embeds R (an ancestor).
  add({{"R", ""},
       {"A", "R", ""},
       {"A1", "A", ""},
       {"B", "R", "A", "embed", "T"},
       {"T", ""},
       {"T1", "T", ""},
       {"T2", "T", "T1", "embed", "R"},
       {"GONE", "R", "B", "markdown", "", true}});
  // Siblings come out last first, so B and all below it precede A. T2 embeds R, which is already
  // listed, so the walk does not enter it again.
  EXPECT_EQ(tree("R"), (Names{"R", "B", "T", "T2", "T1", "A", "A1"}));
  // Starting at B, the walk reaches R through the embed in T2 and lists A and A1 there, but skips
  // B as already visited.
  EXPECT_EQ(tree("B"), (Names{"B", "T", "T2", "R", "A", "A1", "T1"}));
  EXPECT_EQ(tree("A1"), Names{"A1"});
  // A deleted or unknown start gives an empty list, not an error.
  EXPECT_EQ(tree("GONE"), Names{});
  EXPECT_EQ(tree("never stored"), Names{});
}

TEST_F(CellReads, RootCellsOldestFirstAndSingleCell) {
  add({{"R1", ""}, {"C", "R1"}, {"R2", ""}, {"R3", "", "", "markdown", "", true}});
  auto roots = get_root_cells(conn);
  ASSERT_TRUE(roots.ok());
  Names got;
  for (const auto& r : *roots) got.push_back(name_of(r.id));
  // C is missing because it has a parent, R3 because it is deleted.
  EXPECT_EQ(got, (Names{"R1", "R2"}));

  auto cell = get_cell_record(conn, id("C"));
  ASSERT_TRUE(cell.ok() && cell->has_value());
  EXPECT_EQ((*cell)->parent_id, id("R1"));
  EXPECT_EQ((*cell)->content, "text of C");
  // A deleted cell reads as a successful query with an empty optional, so ok() alone does not
  // prove that a cell was found.
  EXPECT_FALSE(get_cell_record(conn, id("R3"))->has_value());
}

TEST_F(CellReads, EmbedTestAndTargetResolution) {
  add({{"A", "", "", "embed", "B"},
       {"B", "", "", "embed", "C"},
       {"C", ""},
       {"R", "", "", "ref", "C"},
       {"L1", "", "", "embed", "L2"},
       {"L2", "", "", "embed", "L1"},
       {"SELF", "", "", "embed", "SELF"},
       {"NOREF", "", "", "embed", ""},
       {"TO_REF", "", "", "embed", "R"}});
  EXPECT_TRUE(*is_embed_node(conn, id("A")));
  EXPECT_FALSE(*is_embed_node(conn, id("R")));
  EXPECT_FALSE(*is_embed_node(conn, id("missing")));

  // Resolution follows embeds until a cell that is not one: A to B to C. A loop, a missing target
  // or an unknown id gives back the starting id, and a reference ends the chain, so TO_REF stops
  // at R.
  const std::pair<const char*, const char*> cases[] = {
      {"A", "C"},
      {"B", "C"},
      {"C", "C"},
      {"L1", "L1"},
      {"SELF", "SELF"},
      {"NOREF", "NOREF"},
      {"missing", "missing"},
      {"TO_REF", "R"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    EXPECT_EQ(name_of(resolve_embed_target(conn, id(from))), to);
  }
}

TEST_F(CellReads, RowMappingDegradesMalformedValues) {
  struct Case {
    const char* what;
    const char* set;  // assignment applied to a fresh row
    bool fails;
  };
  // Only NULL tags fail the read; other bad values become empty. The properties row holds
  // well-formed JSON whose content is not accepted, and it reads as empty too.
  const Case cases[] = {
      {"tags not JSON", "tags = 'nope'", false},
      {"tags NULL", "tags = NULL", true},
      {"properties not JSON", "properties = '{\"task\":{\"priority\":\"low\"}}'", false},
      {"parent empty text", "parent_id = ''", false},
      {"times unreadable", "created_at = 'soon', updated_at = '2024-05-01 10:20:30+08'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(conn.execute("DELETE FROM cells").ok());
    add({{"X", ""}});
    // The statement has no WHERE clause, so X has to be the only row in the table.
    ASSERT_TRUE(conn.execute(std::string("UPDATE cells SET ") + c.set).ok());
    auto cell = get_cell_record(conn, id("X"));
    ASSERT_EQ(cell.ok(), !c.fails) << (cell.ok() ? "" : cell.error());
    if (cell.ok()) {
      EXPECT_TRUE((*cell)->tags.empty());
      EXPECT_TRUE((*cell)->properties.empty());
      EXPECT_FALSE((*cell)->parent_id);
    }
  }
  auto cell = get_cell_record(conn, id("X"));
  ASSERT_TRUE(conn.execute("UPDATE cells SET tags = '[\"a\",\"b\"]'").ok());
  EXPECT_EQ((*get_cell_record(conn, id("X")))->tags, (Names{"a", "b"}));
  ASSERT_TRUE(conn.execute("UPDATE cells SET created_at = 'soon', updated_at = "
                           "'2024-05-01 10:20:30+08'")
                  .ok());
  // Each time is judged by itself: the unreadable one is left empty while the other is still
  // parsed, 10:20:30 at +08 being 02:20:30 UTC.
  auto times = *get_cell_record(conn, id("X"));
  EXPECT_FALSE(times->created_at);
  EXPECT_EQ(times->updated_at, base::parse_rfc3339("2024-05-01T02:20:30Z"));

  ASSERT_TRUE(conn.execute("UPDATE cells SET id = 'bad-id'").ok());
  // The row is read without a lookup by id, because the stored id is no longer a valid one. The
  // statement must be stepped onto the row before it is mapped.
  auto stmt = conn.prepare(std::string("SELECT ") + std::string(kCellColumns) + " FROM cells");
  ASSERT_TRUE(stmt.ok() && *stmt->step());
  auto bad = row_to_cell_record(*stmt);
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 tests for a prefix, which leaves the wording after the colon open.
  EXPECT_EQ(bad.error().rfind("Invalid UUID 'bad-id': ", 0), 0u) << bad.error();
}

TEST(CellRow, TypeWordsAndTimeForms) {
  EXPECT_EQ(cell_type_from_db("query"), types::CellType::query());
  EXPECT_EQ(cell_type_from_db("image"), types::CellType::image());
  // Type words must match exactly, in case and spacing; anything else falls back to markdown.
  for (const char* other : {"Query", "", "Markdown", "embed "}) {
    EXPECT_EQ(cell_type_from_db(other), types::CellType::markdown()) << other;
  }
  auto expected = base::parse_rfc3339("2024-05-01T02:20:30Z");
  ASSERT_TRUE(expected);
  // All forms name one instant: 10:20:30 at +08 and 04:20:30 at +02:00 are both 02:20:30 UTC. With
  // a space and no offset, the time is taken as UTC.
  for (const char* form :
       {"2024-05-01T02:20:30Z", "2024-05-01 10:20:30+08", "2024-05-01 02:20:30",
        "2024-05-01T04:20:30+02:00", "2024-05-01 02:20:30Z", "2024-05-01 10:20:30+0800"}) {
    EXPECT_EQ(parse_db_timestamp(form), expected) << form;
  }
  EXPECT_FALSE(parse_db_timestamp("yesterday"));
  // The form with T needs an offset or Z, though the form with a space does not.
  EXPECT_FALSE(parse_db_timestamp("2024-05-01T02:20:30"));
}

}  // namespace
}  // namespace ulv_server::queries
