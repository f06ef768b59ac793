/*
 * Checks the jump history and the root list as plain values, with no window or server. The history
 * is a back and a forward stack: each step takes an entry from one and saves the current position
 * on the other. The model keeps the order of the roots in one list and each root's full path from
 * the top of its tree in a map, and adding, removing or replacing a root has to change both. The
 * last test covers how a root's path is chosen from a cell id, a path or both.
 */
#include <gtest/gtest.h>

#include "src/ui/cells_editor/jump_history.hpp"
#include "src/ui/cells_editor/roots.hpp"

namespace ulvane::ui::cells_editor {
namespace {

std::vector<Uuid> ids(std::size_t n) {
  std::vector<Uuid> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Uuid::generate_v4());
  return out;
}

PathIdentifier p(std::vector<Uuid> path) {
  return PathIdentifier{std::move(path)};
}

// With 101 pushes the oldest, cells[0], falls out, so the front is cells[1]. A repeat is compared
// with the newest entry alone: a, a, b, a keeps three entries.
TEST(JumpHistory, KeepsTheNewest100AndSkipsOnlyAnImmediateRepeat) {
  auto cells = ids(101);
  JumpHistory history;
  for (const auto& id : cells) EXPECT_TRUE(history.push(PathIdentifier::root(id)));
  ASSERT_EQ(history.back_entries().size(), 100u);
  EXPECT_EQ(history.back_entries().front().root_id, cells[1]);
  EXPECT_EQ(history.back_entries().back().root_id, cells[100]);

  JumpHistory dup;
  auto a = p({cells[0], cells[1]}), b = PathIdentifier::root(cells[2]);
  EXPECT_TRUE(dup.push(a));
  EXPECT_FALSE(dup.push(a));
  EXPECT_TRUE(dup.push(b));
  EXPECT_TRUE(dup.push(a));
  EXPECT_EQ(dup.back_entries().size(), 3u);
  EXPECT_EQ(dup.back_entries().front().root_id, cells[0])
      << "an entry's root is its path's first id";
  EXPECT_FALSE(dup.push(PathIdentifier{})) << "an empty path is no position";
}

// The back stack starts as A, B. Going back from C takes B and saves C forward; going forward from
// B takes C and puts B back.
TEST(JumpHistory, BackAndForwardTradePositionsAndANewPushClearsForward) {
  auto c = ids(3);
  auto A = PathIdentifier::root(c[0]), B = PathIdentifier::root(c[1]),
       C = PathIdentifier::root(c[2]);
  JumpHistory h;
  h.push(A);
  h.push(B);
  auto back = h.back(C);  // at C, go back to B
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, B);
  EXPECT_EQ(h.forward_entries().size(), 1u);
  auto fwd = h.forward(B);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->path, C);
  // Leaves A on the back stack and C on the forward one, so the next push of A is a repeat and the
  // push of C is not.
  h.back(C);
  EXPECT_FALSE(h.forward_entries().empty());
  h.push(A);  // repeats the newest entry: not saved, so nothing is forgotten either
  EXPECT_FALSE(h.forward_entries().empty());
  h.push(C);
  EXPECT_TRUE(h.forward_entries().empty()) << "a new jump forgets what could be redone";
  EXPECT_FALSE(h.forward(A)) << "nothing to go forward to";

  // Going back with an empty back stack still saves the current position, so going forward
  // again stays on it.
  JumpHistory empty;
  EXPECT_FALSE(empty.back(A));
  auto again = empty.forward(A);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path, A);
  // The entry is the position handed to `forward`, saved as on any step forward.
  EXPECT_EQ(empty.back_entries().size(), 1u);
}

// The back stack is empty throughout, yet each call saves its position forward. Of 150, the first
// 50 are dropped, leaving c[50] as the oldest.
TEST(JumpHistory, TheForwardStackIsCappedToo) {
  auto c = ids(150);
  JumpHistory h;
  for (const auto& id : c) h.back(PathIdentifier::root(id));
  EXPECT_EQ(h.forward_entries().size(), 100u);
  EXPECT_EQ(h.forward_entries().front().root_id, c[50]);
}

// c[0] to c[2] are roots at the top of their own trees; c[3] to c[5] are spare ids for ancestors,
// children and new roots.
struct Roots : ::testing::Test {
  std::vector<Uuid> c = ids(6);
  CellsEditorModel model;
  void SetUp() override {
    for (std::size_t i = 0; i < 3; ++i) {
      model.roots.push_back(c[i]);
      model.root_paths[c[i]] = PathIdentifier::root(c[i]);
    }
  }
};

TEST_F(Roots, QueriesNeighboursAndRootPaths) {
  EXPECT_TRUE(model.is_root_path(PathIdentifier::root(c[0])));
  EXPECT_FALSE(model.is_root_path(PathIdentifier::root(c[4])));
  EXPECT_FALSE(model.is_root_path(p({c[5], c[0]}))) << "a stored full path is not a row path";
  // The row [0, 4] lies under root 0, so its next root is 1. Past either end there is no
  // neighbour.
  EXPECT_EQ(model.find_next_root_for_path(p({c[0], c[4]})), PathIdentifier::root(c[1]));
  EXPECT_EQ(model.find_next_root_for_path(PathIdentifier::root(c[2])), std::nullopt);
  EXPECT_EQ(model.find_previous_root_for_path(PathIdentifier::root(c[0])), std::nullopt);
  EXPECT_EQ(model.find_previous_root_for_path(PathIdentifier::root(c[2])),
            PathIdentifier::root(c[1]));
  // The id stays in `roots`, but a root without a stored path is left out of the result.
  model.root_paths.erase(c[1]);
  EXPECT_EQ(model.get_root_paths().size(), 2u);
}

TEST_F(Roots, AddRemoveAndMove) {
  // The last id of the path becomes the root, and the whole path is stored under it.
  EXPECT_TRUE(model.insert_root(0, p({c[5], c[3]})));
  EXPECT_EQ(model.roots.front(), c[3]);
  EXPECT_EQ(model.root_path_of(c[3]), p({c[5], c[3]}));
  EXPECT_FALSE(model.insert_root(0, PathIdentifier::root(c[0])));
  EXPECT_EQ(model.roots.size(), 4u);

  // roots: 3 0 1 2
  EXPECT_FALSE(model.move_root(c[3], -1));
  // c[3] is first and c[2] last, so neither can move further, and the order stays as it was.
  EXPECT_FALSE(model.move_root(c[2], 1));
  EXPECT_TRUE(model.move_root(c[0], -1));
  EXPECT_EQ(model.roots, (std::vector<Uuid>{c[0], c[3], c[1], c[2]}));

  // The order is now 0 3 1 2. Removing 2 leaves no follower, so the selection falls back to 1;
  // removing 3 selects 1 as the root after it.
  EXPECT_EQ(model.remove_root(c[2])->select, PathIdentifier::root(c[1])) << "the new last root";
  EXPECT_EQ(model.remove_root(c[3])->select, PathIdentifier::root(c[1])) << "the follower";
  EXPECT_FALSE(model.remove_root(c[4]));
  model.remove_root(c[0]);
  // The result itself is present, unlike for an id that is no root; only its selection is empty.
  auto last = model.remove_root(c[1]);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->select) << "removing the only root selects nothing";
  EXPECT_TRUE(model.root_paths.empty());
}

TEST_F(Roots, ReplaceKeepsTheAncestryAndDropsDuplicates) {
  // roots 0 1 2, with 1 stored as [5, 1]; "z z" on 1/4 and a second root 4 before it.
  model.root_paths[c[1]] = p({c[5], c[1]});
  model.roots.insert(model.roots.begin(), c[4]);
  model.root_paths[c[4]] = PathIdentifier::root(c[4]);
  // The order is 4 0 1 2, so index 2 is root 1. Its stored path [5, 1] replaces the leading 1 of
  // [1, 4], giving [5, 1, 4]. The older root 4 at the front goes, which moves the new one to index
  // 1.
  auto full = model.replace_root_with_deduplication(2, p({c[1], c[4]}), true);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, p({c[5], c[1], c[4]}));
  EXPECT_EQ(model.roots, (std::vector<Uuid>{c[0], c[4], c[2]}));
  EXPECT_EQ(model.root_path_of(c[4]), p({c[5], c[1], c[4]}));
  EXPECT_FALSE(model.root_path_of(c[1]));

  // An index past the end and an empty path are both refused, and the list keeps its three roots.
  EXPECT_FALSE(model.replace_root_with_deduplication(9, PathIdentifier::root(c[3]), false));
  EXPECT_FALSE(model.replace_root_with_deduplication(0, PathIdentifier{}, false));
  EXPECT_EQ(model.roots.size(), 3u);
}

TEST(RootPath, ThePathWinsAndAnEmptyOneIsRefused) {
  auto c = ids(2);
  // Puts c[1] above any id, so a resolved path can be told from one that was passed in.
  auto resolve = [&](const Uuid& id) { return std::vector<Uuid>{c[1], id}; };
  EXPECT_EQ(*root_path_for(c[0], std::nullopt, resolve), p({c[1], c[0]}));
  EXPECT_EQ(*root_path_for(c[0], PathIdentifier::root(c[1]), resolve), PathIdentifier::root(c[1]));
  // An empty path is an error even though the id beside it could have been resolved.
  auto empty = root_path_for(c[0], PathIdentifier{}, resolve);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Root path has no current_id");
  auto neither = root_path_for(std::nullopt, std::nullopt, resolve);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "Must provide either cell_id or path");
}

}  // namespace
}  // namespace ulvane::ui::cells_editor
