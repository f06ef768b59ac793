// A tree loaded in one request (or a large one in parts) builds the same cache as loading it
// cell by cell.

#include <chrono>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/query_content.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using testing::BackendTest;

class TreeLoadTest : public BackendTest {
 protected:
  Uuid put_link(CellType type, const Uuid& target, std::optional<Uuid> parent,
                std::optional<Uuid> previous) {
    CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = type;
    cell.ref_id = target;
    cell.parent_id = parent;
    cell.previous_sibling_id = previous;
    put_record(cell);
    return cell.id;
  }

  const api::ApiClient& other_client() const { return other; }

  // Walks `roots` in `bulk` and in the fixture's manager (which loads cell by cell) and expects
  // every cell built alike; answers how many were compared.
  std::size_t expect_built_as_one_by_one(CellManager& bulk, const std::vector<Uuid>& roots) {
    walk(bulk, roots);
    walk(manager, roots);
    std::size_t compared = 0;
    manager.for_each_cached([&](const Uuid& id, const CellHandle& one_by_one) {
      auto whole = bulk.cached(id);
      ASSERT_TRUE(whole) << id.to_string();
      auto x = one_by_one->lock();
      auto y = (*whole)->lock();
      EXPECT_EQ(cell_to_record(*y), cell_to_record(*x)) << id.to_string();
      EXPECT_EQ(y->get_children(), x->get_children()) << id.to_string();
      EXPECT_EQ(y->next_sibling_id, x->next_sibling_id) << id.to_string();
      EXPECT_EQ(y->data.index(), x->data.index()) << id.to_string();
      if (auto target = y->target()) {
        EXPECT_EQ(target, *bulk.cached(target->lock()->id)) << "one node per cell";
      }
      ++compared;
    });
    EXPECT_EQ(compared, bulk.cache_size());
    return compared;
  }

  // Every cell a page's rows reach from `roots`, through get_cell.
  static void walk(CellManager& cells, const std::vector<Uuid>& roots) {
    std::vector<Uuid> stack(roots.rbegin(), roots.rend());
    UuidSet seen;
    while (!stack.empty()) {
      Uuid id = stack.back();
      stack.pop_back();
      if (!seen.insert(id).second) continue;
      auto node = cells.get_cell(id);
      if (!node) continue;
      auto children = (*node)->lock()->get_children();
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
};

TEST_F(TreeLoadTest, BuildsWhatLoadingCellByCellBuilds) {
  // Outside the page: a cell with a sibling and a child, the target of an embed and a reference.
  Uuid outside = put("outside");
  Uuid embedded = put("embedded", outside);
  Uuid beside = put("beside", outside, embedded);
  put("under the embedded cell", embedded);

  // The page's first root: a chain with children, a broken chain (two first children, which
  // the server orders by row), an embed and references inside and out, and a query.
  Uuid root = put("**root**");
  Uuid a = put("a", root);
  Uuid b = put("b", root, a);
  put("b1", b);
  Uuid b2 = put("b2", b);
  // A clean chain saved against its order: the second child's row comes before the first's.
  CellRecord a1, a2;
  a1.id = Uuid::generate_v4();
  a2.id = Uuid::generate_v4();
  a1.type = a2.type = CellType::markdown();
  a1.content = "a1";
  a2.content = "a2";
  a1.parent_id = a2.parent_id = a;
  a2.previous_sibling_id = a1.id;
  if (auto saved = other.save_cell_records({a2, a1}); !saved) ADD_FAILURE() << saved.error();
  Uuid embed = put_link(CellType::embed(), embedded, root, b);
  Uuid ref_in = put_link(CellType::ref(), a, root, embed);
  Uuid ref_out = put_link(CellType::ref(), beside, root, ref_in);
  CellRecord query;
  query.id = Uuid::generate_v4();
  query.type = CellType::query();
  query.content = *QueryCellContent{"Q", "SELECT id FROM cells WHERE id = '" + b.to_string() + "'",
                                    std::nullopt}
                       .to_json_string();
  query.parent_id = root;
  query.previous_sibling_id = ref_out;
  put_record(query);
  // The second root has a parent of its own in the store.
  Uuid second = put("second root", outside, beside);
  put("under the second root", second);
  const std::vector<Uuid> roots{root, second};

  CellManager bulk;
  bulk.set_api_client(other);
  bulk.load_trees(roots);
  // The tree came in whole, not through the rows' lookups below.
  for (const Uuid& id : {root, a, a1.id, a2.id, b, b2, ref_in, query.id})
    EXPECT_TRUE(bulk.cached(id)) << id.to_string();
  // The embedded cell's own siblings are not in the tree: it and its embed come in one by one.
  EXPECT_FALSE(bulk.cached(embed));

  EXPECT_GE(expect_built_as_one_by_one(bulk, roots), 14u);
}

// A root with many children is read as its own record and its children's trees side by side;
// the cache it builds is the one a single tree request builds, also when the trees were read
// ahead of the load.
TEST_F(TreeLoadTest, LargeTreeReadInPartsBuildsTheSameCache) {
  Uuid outside = put("outside");
  Uuid embedded = put("embedded", outside);
  Uuid root = put("root");
  std::optional<Uuid> previous, first_child;
  std::vector<Uuid> kids, first_under;
  for (int i = 0; i < 40; ++i) {
    Uuid child = i == 7 ? put_link(CellType::embed(), embedded, root, previous)
                        : put("child " + std::to_string(i), root, previous);
    if (i % 10 == 0) {
      Uuid first = put("first under " + std::to_string(i), child);
      put("second under " + std::to_string(i), child, first);
      first_under.push_back(first);
    }
    kids.push_back(child);
    previous = child;
    if (!first_child) first_child = child;
  }
  Uuid ref = put_link(CellType::ref(), *first_child, root, previous);
  // A reference in an early child's tree to a cell in a later child's.
  Uuid forward = put_link(CellType::ref(), first_under[3], kids[3], std::nullopt);
  Uuid other = put("another root");
  put("under another root", other);

  CellManager read_ahead;
  read_ahead.set_api_client(other_client());
  read_ahead.prefetch_trees({root});
  read_ahead.load_trees({root});
  EXPECT_TRUE(read_ahead.cached(root));
  EXPECT_TRUE(read_ahead.cached(ref));
  EXPECT_EQ((*read_ahead.cached(root))->lock()->get_children().size(), 41u);
  EXPECT_GE(expect_built_as_one_by_one(read_ahead, {root}), 50u);

  // Trees read ahead for other roots are dropped, not taken for these.
  CellManager stale;
  stale.set_api_client(other_client());
  stale.prefetch_trees({other});
  stale.load_trees({root});
  EXPECT_FALSE(stale.cached(other));
  EXPECT_TRUE(stale.cached(ref));
  EXPECT_TRUE(stale.cached(forward)) << "a reference to a later part of the tree";
  EXPECT_GE(expect_built_as_one_by_one(stale, {root}), 50u);
}

// A large tree read ahead comes in a first screen at the load and the rest in slices after
// it, always from the first part on; once all is in, the cache is the one cell by cell.
TEST_F(TreeLoadTest, LargeTreeReadAheadComesInFromTheFirstPartOn) {
  Uuid root = put("root");
  std::vector<Uuid> kids;
  std::optional<Uuid> previous;
  for (int i = 0; i < 40; ++i) {
    Uuid child = put("child " + std::to_string(i), root, previous);
    std::optional<Uuid> under;
    for (int j = 0; j < 10; ++j) under = put("under " + std::to_string(i), child, under);
    kids.push_back(child);
    previous = child;
  }

  CellManager read_ahead;
  read_ahead.set_api_client(other_client());
  read_ahead.prefetch_trees({root});
  read_ahead.load_trees({root});
  // The first children's trees are in, the last child's is not brought in yet.
  EXPECT_TRUE(read_ahead.cached(kids[0]));
  EXPECT_FALSE(read_ahead.arriving(kids[0]));
  EXPECT_LT(read_ahead.cache_size(), 441u);
  EXPECT_FALSE(read_ahead.cached(kids[39]));
  EXPECT_TRUE(read_ahead.arriving(kids[39]));
  EXPECT_EQ((*read_ahead.cached(root))->lock()->get_children(), kids);

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_ahead.arriving(kids[39]) && std::chrono::steady_clock::now() < give_up) {
    const std::size_t before = read_ahead.cache_size();
    if (!read_ahead.adopt_arrived_trees()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Each slice adds the children's trees in order: no child is in before the one above it.
    for (std::size_t i = 1; i < kids.size(); ++i) {
      if (read_ahead.cached(kids[i])) {
        EXPECT_TRUE(read_ahead.cached(kids[i - 1])) << i;
      }
    }
    EXPECT_GT(read_ahead.cache_size(), before);
  }
  EXPECT_FALSE(read_ahead.arriving(kids[39]));
  EXPECT_EQ(read_ahead.cache_size(), 441u);
  EXPECT_FALSE(read_ahead.adopt_arrived_trees());
  EXPECT_EQ(expect_built_as_one_by_one(read_ahead, {root}), 441u);
}

TEST_F(TreeLoadTest, AsksForEachTreeOnceAndLeavesCachedCellsAlone) {
  auto ids = family(2);
  auto parent = manager.get_cell(ids[0]);
  ASSERT_TRUE(parent);
  manager.load_trees({ids[0]});
  EXPECT_EQ(manager.get_cell(ids[0])->get(), parent->get()) << "the cached node stays";
  EXPECT_TRUE(manager.cached(ids[1]));
  EXPECT_TRUE(manager.cached(ids[2]));

  // Asked once: a child added later comes in through get_cell, not another tree.
  Uuid late = put("late", ids[0], ids[2]);
  ASSERT_TRUE(manager.refetch_cell(ids[0]));
  manager.load_trees({ids[0]});
  EXPECT_FALSE(manager.cached(late));
  // A missing root loads nothing and fails nothing.
  manager.load_trees({Uuid::generate_v4()});
}

}  // namespace
}  // namespace ulvane::backend
