// Moves, detach, deletions and conversions through the cell manager. After each change the
// server's sibling chains are read back, and every cached cell is saved whole once more: a
// stale cached link would then show up as a broken chain on the server.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/query_content.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using testing::BackendTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class StructureTest : public BackendTest {
 protected:
  // Parent P with a, b, c, d and parent Q with x, y; every cell cached.
  void SetUp() override {
    auto p = family(4);
    auto q = family(2);
    P = p[0], a = p[1], b = p[2], c = p[3], d = p[4];
    Q = q[0], x = q[1], y = q[2];
    for (const Uuid& id : {P, a, b, c, d, Q, x, y}) ASSERT_TRUE(manager.get_cell(id));
  }

  // Saves every cached cell's whole record again, as any later edit of it would.
  void resave_everything() {
    std::vector<CellRecord> records;
    manager.for_each_cached([&](const Uuid&, const CellHandle& node) {
      records.push_back(cell_to_record(*node->lock()));
    });
    ASSERT_TRUE(manager.save_records(records).ok());
  }

  void expect_children(const Uuid& parent, const std::vector<Uuid>& expected) {
    EXPECT_THAT(server_chain(parent), ElementsAreArray(expected));
    EXPECT_THAT(cached_children(parent), ElementsAreArray(expected));
  }

 public:
  Uuid P, a, b, c, d, Q, x, y;
};

TEST_F(StructureTest, EveryMovePositionKeepsBothChainsWhole) {
  using K = MovePosition::Kind;
  struct Case {
    const char* name;
    Uuid StructureTest::*moved;
    K kind;
    Uuid StructureTest::*at;
    std::vector<Uuid StructureTest::*> p_after;
    std::vector<Uuid StructureTest::*> q_after;
  };
  using T = StructureTest;
  const std::vector<Case> cases = {
      {"Before", &T::a, K::Before, &T::c, {&T::b, &T::a, &T::c, &T::d}, {&T::x, &T::y}},
      {"Before itself's next",
       &T::a,
       K::Before,
       &T::b,
       {&T::a, &T::b, &T::c, &T::d},
       {&T::x, &T::y}},
      {"Before the first", &T::d, K::Before, &T::a, {&T::d, &T::a, &T::b, &T::c}, {&T::x, &T::y}},
      {"After", &T::a, K::After, &T::c, {&T::b, &T::c, &T::a, &T::d}, {&T::x, &T::y}},
      {"After under another parent",
       &T::b,
       K::After,
       &T::x,
       {&T::a, &T::c, &T::d},
       {&T::x, &T::b, &T::y}},
      {"FirstChild", &T::c, K::FirstChild, &T::Q, {&T::a, &T::b, &T::d}, {&T::c, &T::x, &T::y}},
      {"FirstChild of its own parent", &T::d, K::FirstChild, &T::P, {&T::d, &T::a, &T::b, &T::c}, {&T::x, &T::y}},
      {"LastChild", &T::a, K::LastChild, &T::Q, {&T::b, &T::c, &T::d}, {&T::x, &T::y, &T::a}},
      {"LastChild of its own parent", &T::b, K::LastChild, &T::P, {&T::a, &T::c, &T::d, &T::b}, {&T::x, &T::y}},
      {"Last when already last",
       &T::d,
       K::LastChild,
       &T::P,
       {&T::a, &T::b, &T::c, &T::d},
       {&T::x, &T::y}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto moved = manager.move_cell_to_position(this->*c.moved, MovePosition{c.kind, this->*c.at});
    ASSERT_TRUE(moved.ok()) << moved.error();
    std::vector<Uuid> p_after, q_after;
    for (auto m : c.p_after) p_after.push_back(this->*m);
    for (auto m : c.q_after) q_after.push_back(this->*m);
    expect_children(P, p_after);
    expect_children(Q, q_after);
    resave_everything();
    expect_children(P, p_after);
    expect_children(Q, q_after);
  }
}

TEST_F(StructureTest, UpAndDownSwapNeighbours) {
  ASSERT_TRUE(manager.move_cell_up(b).ok());
  expect_children(P, {b, a, c, d});
  ASSERT_TRUE(manager.move_cell_down(b).ok());
  ASSERT_TRUE(manager.move_cell_down(c).ok());
  expect_children(P, {a, b, d, c});
  resave_everything();
  expect_children(P, {a, b, d, c});
  EXPECT_EQ(manager.move_cell_up(a).error(), "Cell " + a.to_string() + " is already at the top");
  EXPECT_EQ(manager.move_cell_down(c).error(),
            "Cell " + c.to_string() + " is already at the bottom");
  EXPECT_EQ(manager.move_cell_up(P).error(), "Cell " + P.to_string() + " has no parent");
}

TEST_F(StructureTest, ChildrenOfAQueryCannotBeReordered) {
  CellRecord query;
  query.id = Uuid::generate_v4();
  query.type = CellType::query();
  query.content =
      *QueryCellContent{"Q", "SELECT id FROM cells WHERE 0", std::nullopt}.to_json_string();
  put_record(query);
  Uuid under = put("under the query", query.id);
  Uuid under2 = put("second", query.id, under);
  ASSERT_TRUE(manager.get_cell(under2));
  EXPECT_EQ(manager.move_cell_up(under2).error(),
            "Cannot move Query cell children - their order is determined by the SQL query");
}

TEST_F(StructureTest, DetachMakesARootAndKeepsTheChain) {
  ASSERT_TRUE(manager.detach_cell(b).ok());
  EXPECT_FALSE(server_record(b).parent_id);
  auto node = manager.cached(b);
  EXPECT_FALSE((*node)->lock()->parent_id || (*node)->lock()->previous_sibling_id ||
               (*node)->lock()->next_sibling_id);
  expect_children(P, {a, c, d});
  resave_everything();
  expect_children(P, {a, c, d});
  // A root, or a cell nobody has, detaches without a call.
  CellManager without_client;
  EXPECT_TRUE(manager.detach_cell(b).ok());
  EXPECT_TRUE(manager.detach_cell(Uuid::generate_v4()).ok());
}

TEST_F(StructureTest, DeletionsDropTheReportedCells) {
  Uuid grandchild = put("grandchild", c);
  ASSERT_TRUE(manager.get_cell(grandchild));
  ASSERT_TRUE(manager.delete_cell_recursive(c).ok());
  EXPECT_FALSE(manager.cached(c));
  EXPECT_FALSE(manager.cached(grandchild));
  EXPECT_FALSE(on_server(grandchild));
  ASSERT_TRUE(manager.delete_cell(a).ok());
  EXPECT_FALSE(manager.cached(a));
  EXPECT_THAT(server_chain(P), ElementsAre(b, d));
  resave_everything();
  EXPECT_THAT(server_chain(P), ElementsAre(b, d));
}

TEST_F(StructureTest, ConversionsToEmbedAndReference) {
  auto embed = manager.convert_to_embed(b);
  ASSERT_TRUE(embed.ok()) << embed.error();
  EXPECT_EQ(server_record(*embed).type, CellType::embed());
  EXPECT_EQ(server_record(*embed).ref_id, b);
  auto node = manager.get_cell(*embed);
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)->lock()->content(), "child 1");
  auto reference = manager.convert_to_reference(c);
  ASSERT_TRUE(reference.ok());
  EXPECT_EQ(server_record(*reference).type, CellType::ref());
  EXPECT_THAT(server_chain(P), ElementsAre(a, *embed, *reference, d));
  EXPECT_FALSE(manager.convert_to_embed(P).ok());
}

TEST_F(StructureTest, ConversionToQuery) {
  ASSERT_TRUE(manager.update_cell_tags(b, {"kept"}).ok());
  ASSERT_TRUE(manager.toggle_mark(b).ok());
  // A failed save leaves the node as the server has it.
  manager.set_api_client(testing::dead_client());
  ASSERT_FALSE(manager.convert_to_query_cell(b, std::nullopt).ok());
  manager.set_api_client(other);
  EXPECT_EQ((*manager.cached(b))->lock()->cell_type(), CellType::markdown());
  EXPECT_EQ((*manager.cached(b))->lock()->content(), "child 1");

  ASSERT_TRUE(manager.convert_to_query_cell(b, std::nullopt).ok());
  auto record = server_record(b);
  EXPECT_EQ(record.type, CellType::query());
  EXPECT_EQ(*QueryCellContent::from_json(record.content),
            (QueryCellContent{"New Query", "SELECT id, content FROM cells LIMIT 10", 100}));
  EXPECT_THAT(record.tags, ElementsAre("kept"));
  EXPECT_EQ(record.properties.marked, true);
  // The results of the first run, nested ones left out, instead of the former children.
  auto results = (*manager.cached(b))->lock()->get_children();
  EXPECT_FALSE(results.empty());
  EXPECT_LE(results.size(), 10u);

  Uuid text;
  {
    CellRecord plain;
    plain.id = Uuid::generate_v4();
    plain.type = CellType::text();
    put_record(plain);
    text = plain.id;
  }
  EXPECT_EQ(manager.convert_to_query_cell(text, std::nullopt).error(),
            "Cannot convert cell type Content(Text) to Query cell. Only Markdown cells can be "
            "converted.");
  // A first run that fails still converts.
  EXPECT_TRUE(manager.convert_to_query_cell(c, "NOT SQL AT ALL").ok());
  EXPECT_EQ(server_record(c).type, CellType::query());
}

// A reference holds its target's node. When the server changes the target's place and the
// cache reads it again, the reference must see the same node, or an edit through it saves the
// old place back over the server's chain.
TEST_F(StructureTest, AReferenceKeepsTheNodeItsTargetIsReadIntoAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<std::vector<Uuid>()> p_after;
  };
  const std::vector<Case> cases = {
      {"target converted to an embed", [this] { ASSERT_TRUE(manager.convert_to_embed(b).ok()); },
       [this] {
         auto children = other.find_children(P).value();
         EXPECT_EQ(children.size(), 4u);
         EXPECT_NE(children[1], b);
         return std::vector<Uuid>{a, children[1], c, d};
       }},
      {"previous sibling of the target deleted",
       [this] { ASSERT_TRUE(manager.delete_cell(a).ok()); },
       [this] {
         return std::vector<Uuid>{b, c, d};
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    auto reference = manager.create_cell(NewCellKind::ref(b), Q, y);
    ASSERT_TRUE(reference.ok()) << reference.error();
    const Uuid ref_id = (*reference)->lock()->id;
    k.change();
    ASSERT_TRUE(manager.update_cell_content(ref_id, "edited through the reference").ok());
    EXPECT_THAT(server_chain(P), ElementsAreArray(k.p_after()));
    EXPECT_EQ(server_record(b).content, "edited through the reference");
    auto target = manager.get_cell(b);
    ASSERT_TRUE(target);
    EXPECT_EQ((*manager.cached(ref_id))->lock()->target(), *target);
  }
}

// A recursive deletion does not name the next sibling it relinks, nor does a deletion at the
// root level, where root cells can be linked too (a detach links the cell to some root).
TEST_F(StructureTest, DeletionOfAnUncachedCellRelinksTheCachedNextOne) {
  auto r = family(3);
  ASSERT_TRUE(manager.get_cell(r[3]));
  ASSERT_TRUE(manager.delete_cell_recursive(r[2]).ok());
  EXPECT_EQ((*manager.cached(r[3]))->lock()->previous_sibling_id, r[1]);
  resave_everything();
  EXPECT_THAT(server_chain(r[0]), ElementsAre(r[1], r[3]));

  Uuid first_root = put("first root");
  Uuid second_root = put("second root", std::nullopt, first_root);
  ASSERT_TRUE(manager.get_cell(second_root));
  for (bool recursive : {true, false}) {
    SCOPED_TRACE(recursive ? "recursive" : "with siblings");
    ASSERT_TRUE(
        (recursive ? manager.delete_cell_recursive(first_root) : manager.delete_cell(first_root))
            .ok());
    EXPECT_EQ((*manager.cached(second_root))->lock()->previous_sibling_id,
              server_record(second_root).previous_sibling_id);
    ASSERT_TRUE(manager.restore_cell(first_root).ok());
    put_record([&] {
      CellRecord record = server_record(second_root);
      record.previous_sibling_id = first_root;
      return record;
    }());
    manager.refetch_cell(second_root);
  }
}

TEST_F(StructureTest, RestoreBringsTheCellBackIntoTheCachedChain) {
  Uuid grandchild = put("grandchild", b);
  auto reference = manager.create_cell(NewCellKind::ref(b), Q, y);
  ASSERT_TRUE(reference.ok());
  const Uuid ref_id = (*reference)->lock()->id;
  ASSERT_TRUE(manager.delete_cell_recursive(b).ok());
  expect_children(P, {a, c, d});

  ASSERT_TRUE(manager.restore_cell(b).ok());
  expect_children(P, {a, b, c, d});
  EXPECT_EQ((*manager.cached(c))->lock()->previous_sibling_id, b);
  EXPECT_THAT(cached_children(b), ElementsAre(grandchild));
  // The reference's node is the cache's again.
  EXPECT_EQ((*manager.cached(ref_id))->lock()->target(), *manager.cached(b));
  resave_everything();
  expect_children(P, {a, b, c, d});

  auto again = manager.restore_cell(b);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_kind(), base::ErrorKind::conflict);
}

// An embed shows its target's children; cells put under the embed itself are not the target's.
TEST_F(StructureTest, ChildrenPutUnderAnEmbedStayOutOfItsTargetsList) {
  Uuid under_b = put("under b", b);
  manager.refetch_cell(b);
  auto embed = manager.create_embed_cell(b, Q, y);
  ASSERT_TRUE(embed.ok()) << embed.error();
  const Uuid embed_id = (*embed)->lock()->id;
  ASSERT_TRUE(manager.get_cell(under_b));

  ASSERT_TRUE(manager.create_cell(NewCellKind::markdown("new"), embed_id, std::nullopt).ok());
  EXPECT_THAT(cached_children(b), ElementsAre(under_b));
  ASSERT_TRUE(
      manager.move_cell_to_position(x, MovePosition{MovePosition::Kind::FirstChild, embed_id})
          .ok());
  EXPECT_THAT(cached_children(b), ElementsAre(under_b));
  EXPECT_EQ(other.find_children(embed_id)->size(), 2u);
  expect_children(Q, {y, embed_id});
}

// A move made while the cache had not yet heard of another client's move reads the cells the
// server names instead of relinking from what it holds.
TEST_F(StructureTest, AMoveOnAStaleCacheReadsTheServersAnswer) {
  ASSERT_TRUE(other.move_cell(c, P, std::nullopt).ok());  // c, a, b, d; the cache has a, b, c, d
  ASSERT_TRUE(manager.move_cell_to_position(d, MovePosition{MovePosition::Kind::After, a}).ok());
  expect_children(P, {c, a, d, b});
  for (const Uuid& id : {a, b, c, d}) {
    EXPECT_EQ((*manager.cached(id))->lock()->previous_sibling_id,
              server_record(id).previous_sibling_id);
  }
}

}  // namespace
}  // namespace ulvane::backend
