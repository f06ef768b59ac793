/*
 * Tests turning a cell into an embed or a reference: a new cell takes over the old one's parent
 * and place among the siblings, and the old cell becomes a free root that the new one points at.
 * The tests build small trees from short names, convert one cell, and compare the reported ids,
 * the child order and the stored records, again by name. Refused conversions are checked against a
 * dump of the store taken beforehand.
 */
#include <gtest/gtest.h>

#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::CellSpec;
using testing::LogCapture;
using Names = std::vector<std::string>;

using CellConversions = testing::CellDb;

TEST_F(CellConversions, NewCellTakesThePlace) {
  struct Case {
    const char* what;
    std::vector<CellSpec> cells;
    bool embed;
    Names affected;  // the new cell is "N"
    Names order;
  };
  // A spec gives name, parent and previous sibling, then optionally type, referenced cell and a
  // deleted flag. Here P holds the chain A, X, B, and X has a child of its own that must stay with
  // it.
  const std::vector<CellSpec> axb = {
      {"P", ""}, {"A", "P", ""}, {"X", "P", "A"}, {"B", "P", "X"}, {"X1", "X", ""}};
  const Case cases[] = {
      {"middle, embed", axb, true, {"X", "P", "N", "A", "B"}, {"A", "N", "B"}},
      {"middle, reference", axb, false, {"X", "P", "N", "A", "B"}, {"A", "N", "B"}},
      {"first child",
       {{"P", ""}, {"X", "P", ""}, {"B", "P", "X"}},
       true,
       {"X", "P", "N", "B"},
       {"N", "B"}},
      {"last child",
       {{"P", ""}, {"A", "P", ""}, {"X", "P", "A"}},
       true,
       {"X", "P", "N", "A"},
       {"A", "N"}},
      {"only child", {{"P", ""}, {"X", "P", ""}}, false, {"X", "P", "N"}, {"N"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.cells);
    // Read before the conversion, so the check below can show that relinking X does not count as
    // an edit of it.
    auto updated = column("X", "updated_at");
    auto converted =
        c.embed ? convert_to_embed(conn, id("X")) : convert_to_reference(conn, id("X"));
    ASSERT_TRUE(converted.ok()) << converted.error();
    // The new cell's id is made during the conversion, so it has to be registered under a name
    // before the lists below can be translated and compared.
    names.emplace(converted->new_cell_id, "N");
    // Order matters here: the converted cell, its parent, the new cell, then the former previous
    // and next siblings where they exist.
    EXPECT_EQ(names_of(converted->affected_ids), c.affected);
    EXPECT_EQ(children("P"), c.order);

    // The star unwraps the query result; what remains is an optional, which is empty when no live
    // cell has that id.
    auto fresh = *get_cell_record(conn, converted->new_cell_id);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->type, c.embed ? types::CellType::embed() : types::CellType::ref());
    EXPECT_EQ(fresh->ref_id, id("X"));
    EXPECT_EQ(fresh->content, "");
    // The converted cell is a free root with its content, children and update time.
    auto x = *get_cell_record(conn, id("X"));
    EXPECT_FALSE(x->parent_id);
    EXPECT_FALSE(x->previous_sibling_id);
    EXPECT_EQ(x->content, "text of X");
    EXPECT_EQ(column("X", "updated_at"), updated);
    // X has a child only in the rows built from axb. The std::string makes this a comparison of
    // text; two char pointers would compare addresses.
    if (c.what == std::string("middle, embed")) {
      EXPECT_EQ(children("X"), Names{"X1"});
    }
  }
}

TEST_F(CellConversions, TargetsFollowEmbedsNotReferences) {
  struct Case {
    const char* convert;
    bool embed;
    const char* target;
  };
  const Case cases[] = {
      {"E", true, "T"},   // an embed of an embed points at the final target
      {"E", false, "E"},  // a reference points at the converted cell itself
      {"R", true, "R"},   // references are not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.convert) + (c.embed ? " to embed" : " to reference"));
    // The rebuild is needed for each row: the first one leaves E without a parent, and a root cell
    // is refused, so the second conversion of E would fail.
    reset({{"T", ""}, {"P", ""}, {"E", "P", "", "embed", "T"}, {"R", "P", "E", "ref", "T"}});
    auto converted =
        c.embed ? convert_to_embed(conn, id(c.convert)) : convert_to_reference(conn, id(c.convert));
    ASSERT_TRUE(converted.ok()) << converted.error();
    EXPECT_EQ((*get_cell_record(conn, converted->new_cell_id))->ref_id, id(c.target));
  }
}

TEST_F(CellConversions, RefusalsChangeNothing) {
  reset({{"ROOT", ""}, {"P", ""}, {"D", "P", "", "markdown", "", true}});
  auto before = dump();
  // The capture has to exist before the first attempt, because the lines are counted at the end.
  LogCapture log(kQueriesTarget);
  struct Case {
    const char* cell;
    bool embed;
    const char* error;
  };
  // A deleted cell gives the same error as one that was never stored.
  const Case cases[] = {
      {"ROOT", true, "Cannot convert root cell to embed"},
      {"ROOT", false, "Cannot convert root cell to reference"},
      {"D", true, "Query returned no rows"},
      {"nobody", false, "Query returned no rows"},
  };
  for (const auto& c : cases) {
    auto converted =
        c.embed ? convert_to_embed(conn, id(c.cell)) : convert_to_reference(conn, id(c.cell));
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error(), c.error);
    EXPECT_EQ(dump(), before);
  }
  // Only the first log line of each attempt.
  EXPECT_EQ(log.lines().size(), std::size(cases));
  EXPECT_EQ(log.lines()[0], "🔄 Converting cell " + id("ROOT").to_string() + " to embed reference");
}

}  // namespace
}  // namespace ulv_server::queries
