/*
 * Checks the functions that turn a graph of cells into visible rows and walk it for movement,
 * search, collapsing and deletion. Each test builds its graph in a NodeMap, runs a walk on it and
 * compares the paths, written as names joined by slashes, with the expected ones. Collapsed state
 * is a set of paths, not of cell ids, so one cell can be open in one place and closed in another.
 * Several graphs contain loops or cells that cannot be loaded, because a walk has to end and give
 * a sensible answer on those as well.
 */
#include <gtest/gtest.h>

#include "src/ui/cells_editor/tree_walks.hpp"
#include "tests/ui/cells_editor/node_map.hpp"

namespace ulvane::ui::cells_editor {
namespace {

using testing::NodeMap;
using Lines = std::vector<std::string>;

// a
//   b
//     c
//     d
//   e
// f
//   g
struct TwoTrees : ::testing::Test {
  // Must stay the first member: the initializers below call it, and members are initialized in the
  // order of their declaration. For the same reason each parent comes before its children.
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a), c = m.cell("c", b), d = m.cell("d", b),
       e = m.cell("e", a), f = m.cell("f"), g = m.cell("g", f);
  std::vector<Uuid> roots{a, f};
  PathSet collapsed;

  // Builds afresh from the current `roots` and `collapsed`, so a test changes those and calls this
  // again. In the outline "---" stands for a separator row.
  Lines rows() { return m.outline(build_visible_rows(m, roots, collapsed, std::nullopt)); }
};

TEST_F(TwoTrees, RowsArePreOrderWithOneSeparatorBetweenRenderedTrees) {
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/b/d", "a/e", "---", "f", "f/g"}));
  // A root that cannot be had leaves no row and no separator.
  Uuid gone = Uuid::generate_v4();
  // The missing root stands first, between and last, the three places where a stray separator
  // could appear.
  roots = {gone, a, gone, f, gone};
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/b/d", "a/e", "---", "f", "f/g"}));
  roots = {f};
  EXPECT_EQ(rows(), (Lines{"f", "f/g"}));
}

TEST_F(TwoTrees, WritingOverAnOlderFramesRowsGivesTheSameRows) {
  std::vector<VisibleRow> reused;
  build_visible_rows_into(reused, m, {f, a, f}, collapsed, m.at({f, g}));  // longer, other paths
  collapsed.insert(m.at({a, b}));
  // This build has six rows, fewer than the vector already holds. The surplus must go, and the
  // editing flag set on f/g must not survive in a reused row.
  build_visible_rows_into(reused, m, roots, collapsed, std::nullopt);
  EXPECT_EQ(reused, build_visible_rows(m, roots, collapsed, std::nullopt));
  build_visible_rows_into(reused, m, {}, collapsed, std::nullopt);
  EXPECT_TRUE(reused.empty());
}

TEST_F(TwoTrees, CollapsingHidesTheSubtreeAndKeepsInnerStateForLater) {
  collapsed.insert(m.at({a, b}));
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}));
  // The entry for a/b stays in the set while its parent is collapsed, which is why a/b is still
  // closed once a is opened again.
  collapsed.insert(m.at({a}));
  EXPECT_EQ(rows(), (Lines{"a", "---", "f", "f/g"}));
  collapsed.erase(m.at({a}));
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}));
}

TEST_F(TwoTrees, OnlyTheEditedRowIsMarkedAndTheDiffNamesOnlyIt) {
  auto before = build_visible_rows(m, roots, collapsed, std::nullopt);
  auto after = build_visible_rows(m, roots, collapsed, m.at({a, b, d}));
  for (const auto& row : after) EXPECT_EQ(row.is_editing, row.is_cell() && row.cell_id == d);
  auto splice = diff_rows(before, after);
  // The ranges are half-open. The rows a, a/b and a/b/c are equal, a/b/d at index 3 differs in its
  // editing flag, and the rest are equal again, so both sides give 3 to 4.
  EXPECT_EQ(splice.start, 3u);
  EXPECT_EQ(splice.old_end, 4u);
  EXPECT_EQ(splice.new_end, 4u);
  // Equal lists give an empty range on both sides; where that range lies is left open.
  auto same = diff_rows(after, after);
  EXPECT_EQ(same.start, same.old_end);
  EXPECT_EQ(same.start, same.new_end);
}

// The tree's nodes, some of them still on their way with the rest of their tree.
struct PartlyArrived : NodeSource {
  explicit PartlyArrived(NodeMap& nodes) : nodes(nodes) {}
  // Still returns cells that count as on their way, so the rows can only be held back by asking
  // `arriving`, not by a failed lookup. The map is held by reference and must outlive this source.
  std::optional<CellHandle> node(const Uuid& id) override { return nodes.node(id); }
  bool arriving(const Uuid& id) const override { return on_its_way.count(id) > 0; }
  NodeMap& nodes;
  IdSet on_its_way;
};

TEST_F(TwoTrees, RowsEndBeforeACellOnItsWayAndItsLaterSiblings) {
  struct Case {
    std::vector<Uuid> on_its_way;
    Lines rows;
  };
  // With c on its way the list under b stops before c, so d is left out although it has arrived.
  // The row a/e belongs to a's list and stays.
  const std::vector<Case> cases = {
      {{c}, {"a", "a/b", "a/e", "---", "f", "f/g"}},  // deep: its parent's later rows stay
      {{d}, {"a", "a/b", "a/b/c", "a/e", "---", "f", "f/g"}},
      {{b}, {"a", "---", "f", "f/g"}},
      {{e, g}, {"a", "a/b", "a/b/c", "a/b/d", "---", "f"}},
      {{f}, {"a", "a/b", "a/b/c", "a/b/d", "a/e"}},  // a root: no separator, no later roots
  };
  for (const auto& test : cases) {
    SCOPED_TRACE("on its way: " + m.name(test.on_its_way.front()));
    PartlyArrived source(m);
    source.on_its_way.insert(test.on_its_way.begin(), test.on_its_way.end());
    // Starts from the complete rows, so the shorter result also shows that rows of the earlier
    // build are removed.
    std::vector<VisibleRow> reused = build_visible_rows(m, roots, collapsed, std::nullopt);
    build_visible_rows_into(reused, source, roots, collapsed, std::nullopt);
    EXPECT_EQ(m.outline(reused), test.rows);
  }
}

TEST(VisibleRows, EmbedsShowTheTargetsChildrenReferencesTheirOwnQueriesTheirResults) {
  NodeMap m;
  Uuid page = m.cell("page");
  Uuid t = m.cell("t");
  m.cell("t1", t);
  Uuid r = m.cell("r");
  m.cell("r1", r);
  Uuid hit = m.cell("hit");
  // The embed gets t's child t1 directly beneath it, with no row for t itself. The reference to r
  // shows its own child instead, so r1 must not appear.
  m.embed("emb", t, page);
  Uuid ref = m.reference("ref", r, page);
  m.cell("own", ref);
  m.query("q", {hit}, page);
  EXPECT_EQ(m.outline(build_visible_rows(m, {page}, {}, std::nullopt)),
            (Lines{"page", "page/emb", "page/emb/t1", "page/ref", "page/ref/own", "page/q",
                   "page/q/hit"}));
}

TEST(VisibleRows, MissingChildStillGetsARowWithoutChildren) {
  NodeMap m;
  Uuid a = m.cell("a");
  Uuid b = m.cell("b", a);
  m.cell("b1", b);
  Uuid c = m.cell("c", a);
  // Only b's node goes; a still lists b as a child. So b keeps its row, b1 is out of reach, and c
  // still follows. A missing root, by contrast, gets no row.
  m.forget(b);
  auto rows = build_visible_rows(m, {a}, {}, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].cell_id, b);
  EXPECT_EQ(rows[2].cell_id, c);
}

// Another client's data may loop: a walk stops at an id already on its path.
TEST(VisibleRows, CyclesEndAtTheRepeatedIdWhichShowsNoChildren) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a), c = m.cell("c", b);
  // Makes a a child of c, closing the loop. The second a is shown as a row, but its children are
  // not.
  m.link(c, a);
  EXPECT_EQ(m.outline(build_visible_rows(m, {a}, {}, std::nullopt)),
            (Lines{"a", "a/b", "a/b/c", "a/b/c/a"}));
  // An embed of its own ancestor.
  NodeMap n;
  Uuid top = n.cell("top"), mid = n.cell("mid", top);
  // Here the embed has an id of its own, so the walk goes on to the children of top. That leads to
  // mid, which is already on the path, and ends there.
  n.embed("loop", top, mid);
  EXPECT_EQ(n.outline(build_visible_rows(n, {top}, {}, std::nullopt)),
            (Lines{"top", "top/mid", "top/mid/loop", "top/mid/loop/mid"}));
}

TEST_F(TwoTrees, NextAndPreviousVisibleNodeFollowTheRows) {
  // Walking down and up through the tree gives exactly the rows of each root.
  for (auto root : roots) {
    // One root at a time, because the next and previous walks do not leave their tree.
    auto expected = m.outline(build_visible_rows(m, {root}, collapsed, std::nullopt));
    Lines down{m.path(PathIdentifier::root(root))};
    auto p = find_next_visible_node(m, collapsed, PathIdentifier::root(root));
    for (; p; p = find_next_visible_node(m, collapsed, *p)) down.push_back(m.path(*p));
    EXPECT_EQ(down, expected);
    Lines up{m.path(find_rightmost_visible_descendant(m, collapsed, PathIdentifier::root(root)))};
    PathIdentifier cursor =
        find_rightmost_visible_descendant(m, collapsed, PathIdentifier::root(root));
    while (auto prev = find_previous_visible_node(m, collapsed, cursor)) {
      // The walk runs from the last row to the root, so each step goes in front to give the order
      // of the rows.
      up.insert(up.begin(), m.path(*prev));
      cursor = *prev;
    }
    EXPECT_EQ(up, expected);
  }
}

TEST_F(TwoTrees, MovementCases) {
  collapsed.insert(m.at({a, b}));
  struct Case {
    const char* what;
    std::optional<PathIdentifier> got;
    std::string want;
  };
  // The `got` values are computed while this table is built, so a/b has to be collapsed before it.
  // An empty result is written as "none".
  Case cases[] = {
      {"j on a collapsed node skips its subtree",
       find_next_visible_node(m, collapsed, m.at({a, b})), "a/e"},
      {"j on the last row of a tree stays inside it",
       find_next_visible_node(m, collapsed, m.at({a, e})), "none"},
      {"k on a first child selects the parent",
       find_previous_visible_node(m, collapsed, m.at({a, b})), "a"},
      {"k on a root has nothing in its tree", find_previous_visible_node(m, collapsed, m.at({f})),
       "none"},
      {"] on the last child", find_next_sibling_path(m, m.at({a, e})), "none"},
      {"[ on a child", find_previous_sibling_path(m, m.at({a, e})), "a/b"},
      {"siblings of a root are the roots model's", find_next_sibling_path(m, m.at({a})), "none"},
      {"first visible", find_first_visible_node(m, {Uuid::generate_v4(), f, a}), "f"},
      {"last visible skips trailing roots that cannot be had",
       find_last_visible_node(m, {a, Uuid::generate_v4()}, collapsed), "a/e"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.path(c.got), c.want) << c.what;
  // With a/b open, the row above a/e is a/b/d, found by following last children down from the
  // previous sibling. Collapsed, a/b itself would be that row.
  collapsed.clear();
  EXPECT_EQ(m.path(find_previous_visible_node(m, collapsed, m.at({a, e}))), "a/b/d")
      << "k below an expanded sibling selects its deepest last descendant";
}

TEST(Movement, ACellMissingFromItsParentsChildrenContinuesWithTheAncestors) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a);
  m.cell("c", a);
  Uuid stray = m.cell("stray");
  // The id stray is not in b's list, so there is no sibling to go to from it. The walk moves up to
  // b and finds c after it.
  EXPECT_EQ(m.path(find_next_visible_node(m, {}, m.at({a, b, stray}))), "a/c");
}

TEST(Movement, WalksDoNotLoopOnACycle) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a), c = m.cell("c", b);
  m.link(c, a);
  PathSet none;
  EXPECT_EQ(m.path(find_rightmost_visible_descendant(m, none, m.at({a}))), "a/b/c/a");
  EXPECT_EQ(m.path(find_next_visible_node(m, none, m.at({a, b, c, a}))), "none");
  EXPECT_EQ(m.path(find_previous_visible_node(m, none, m.at({a, b, c, a}))), "a/b/c");
  // The link made c the parent of a. Going up from a gives c, then b, and stops before a repeats;
  // the result is listed from the top down.
  EXPECT_EQ(m.path(PathIdentifier{resolve_to_root(m, a)}), "b/c/a");
  // An id that is nowhere in the graph forces the search round the whole loop, so this also shows
  // that it ends.
  EXPECT_FALSE(has_unread_descendant(m, a, {Uuid::generate_v4()}));
  EXPECT_TRUE(has_unread_descendant(m, a, {c}));
  EXPECT_FALSE(has_unread_descendant(m, a, {a})) << "the cell itself does not count";
}

TEST(ResolveToRoot, WalksParentsUpToTheTop) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a), c = m.cell("c", b);
  EXPECT_EQ(m.path(PathIdentifier{resolve_to_root(m, c)}), "a/b/c");
  EXPECT_EQ(m.path(PathIdentifier{resolve_to_root(m, a)}), "a");
  Uuid unknown = Uuid::generate_v4();
  EXPECT_EQ(resolve_to_root(m, unknown), std::vector<Uuid>{unknown});
  // A parent that cannot be loaded ends the walk where it is.
  m.forget(a);
  // The cell b still names a as its parent, so a heads the path although it can no longer be
  // loaded.
  EXPECT_EQ(resolve_to_root(m, c), (std::vector<Uuid>{a, b, c}));
}

// Adapts the map to the callback the subtree searches take. A cell whose children cannot be had
// looks like a leaf. The map is captured by reference and must outlive the returned function.
ChildrenFn children_in(NodeMap& m) {
  return [&m](const Uuid& id) {
    auto kids = children_of(m, id);
    return kids ? *kids : std::vector<Uuid>{};
  };
}

TEST_F(TwoTrees, SubtreeSearchAndExpandablePaths) {
  auto kids = children_in(m);
  EXPECT_EQ(m.path(find_path_in_subtree(kids, d, m.at({a}))), "a/b/d");
  EXPECT_EQ(m.path(find_path_in_subtree(kids, g, m.at({a}))), "none");
  // The starting cell counts as part of its own subtree, so looking for it returns the starting
  // path.
  EXPECT_EQ(m.path(find_path_in_subtree(kids, a, m.at({a}))), "a");
  Lines expandable;
  for (const auto& p : collect_expandable_paths(kids, m.at({a}))) expandable.push_back(m.path(p));
  EXPECT_EQ(expandable, (Lines{"a", "a/b"}));
  EXPECT_TRUE(collect_expandable_paths(kids, m.at({c})).empty());
}

TEST(SubtreeSearch, StopsOnACycle) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a), c = m.cell("c", b);
  m.link(c, a);
  auto kids = children_in(m);
  EXPECT_EQ(m.path(find_path_in_subtree(kids, Uuid::generate_v4(), m.at({a}))), "none");
  Lines expandable;
  for (const auto& p : collect_expandable_paths(kids, m.at({a}))) expandable.push_back(m.path(p));
  // c is expandable because a is its child, but the repeated a under it is treated as having no
  // children and is left out.
  EXPECT_EQ(expandable, (Lines{"a", "a/b", "a/b/c"}));
}

TEST_F(TwoTrees, ToggleRecursiveCollapsesEverythingThenExpandsEverything) {
  auto names = [&] {
    Lines out;
    for (const auto& p : collapsed) out.push_back(m.path(p));
    // Sorted so that the comparison does not depend on the order in which the set yields its
    // paths.
    std::sort(out.begin(), out.end());
    return out;
  };
  // Leaves count as expanded until collapsed once, so the first toggle collapses them too.
  EXPECT_TRUE(toggle_all_children_recursive(m, collapsed, m.at({a})));
  EXPECT_EQ(names(), (Lines{"a", "a/b", "a/b/c", "a/b/d", "a/e"}));
  // Expanding only the node then shows its children collapsed.
  collapsed.erase(m.at({a}));
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}));
  // The node itself is open here, as it was before the first toggle, yet this time everything
  // expands. Its own state alone therefore does not decide the direction; the collapsed cells
  // below it matter.
  EXPECT_TRUE(toggle_all_children_recursive(m, collapsed, m.at({a})));
  EXPECT_EQ(names(), Lines{});
  // A leaf has nothing to toggle.
  EXPECT_FALSE(toggle_all_children_recursive(m, collapsed, m.at({a, e})));
  EXPECT_EQ(names(), Lines{});
  // The same cell elsewhere keeps its own state.
  NodeMap n;
  Uuid t = n.cell("t"), t1 = n.cell("t1", t);
  n.cell("t2", t1);
  Uuid page = n.cell("page");
  n.embed("emb", t, page);
  PathSet state;
  EXPECT_TRUE(toggle_all_children_recursive(n, state, PathIdentifier::root(page)));
  EXPECT_EQ(state.size(), 4u);  // page, page/emb, page/emb/t1, page/emb/t1/t2
  // The cell t was collapsed only by way of the embed, so its path as a root must not be in the
  // set.
  EXPECT_EQ(state.count(PathIdentifier::root(t)), 0u);
}

TEST(ToggleRecursive, EndsOnAnEmbedOfAnAncestor) {
  NodeMap m;
  Uuid top = m.cell("top"), mid = m.cell("mid", top);
  m.embed("loop", top, mid);
  PathSet state;
  EXPECT_TRUE(toggle_all_children_recursive(m, state, PathIdentifier::root(top)));
  EXPECT_EQ(state.size(), 4u);  // top, top/mid, top/mid/loop, top/mid/loop/mid
}

TEST(Deletion, NextSelectionSkipsTheWholeSubtreeOfTheDeletedRow) {
  NodeMap m;
  Uuid a = m.cell("a"), b = m.cell("b", a);
  m.cell("b1", b);
  m.cell("b2", b);
  Uuid c = m.cell("c", a);
  Uuid z = m.cell("z");
  auto rows = build_visible_rows(m, {a, z}, {}, std::nullopt);
  // a, a/b, a/b/b1, a/b/b2, a/c, ---, z
  struct Case {
    std::size_t index;
    std::string want;
  } cases[] = {
      {1, "a/c"},                  // b's children would be orphaned by the server: never selected
      {2, "a/b/b2"}, {4, "z"},     // across the separator
      {6, "a/c"},                  // last row: the nearest row above it
      {0, "z"},      {5, "none"},  // a separator is no row to delete
  };
  // Index 1 skips b1 and b2, which lie under a/b, and lands on a/c. Index 0 skips all of a's tree
  // and the separator to reach z. Index 6 has nothing below it, so the search turns upwards, past
  // the separator, to a/c.
  for (const auto& row : cases)
    EXPECT_EQ(m.path(next_path_after_deletion(rows, row.index)), row.want) << row.index;
  (void)c;
  // When the only row is deleted there is nothing left to select.
  auto only = build_visible_rows(m, {z}, {}, std::nullopt);
  EXPECT_EQ(m.path(next_path_after_deletion(only, 0)), "none");
}

}  // namespace
}  // namespace ulvane::ui::cells_editor
