// The cells editor's per-frame row work and its "j" key.
//
// - Flattening the rows of a page of 10,000 and of 100,000 cells (all expanded) against a
//   bare recursive walk of the same cached tree (target: at most 2x each).
// - Flattening a 100,000-cell page collapsed down to about 1,100 visible rows against a page
//   of that many cells (target: at most 2x: the 99,000 hidden cells cost nothing).
// - Whole frames of an editor in a headless window over the real cell manager and server, on
//   pages of 10,000 and 100,000 cells: a frame with nothing changed and a frame after one
//   cached cell changed, which builds the rows again, each against the least such a frame can
//   cost: a plain view of the same size that builds the same rows (element for element, with
//   their styles, texts and runs) from a copy, rendered and drawn (target: at most 2x each);
//   and the unchanged frame of the 100,000-cell page against that of the 10,000-cell one
//   (target: at most 2x: rows out of view cost nothing).
// - "j" held down across 1,000 rows of a 2,000-cell and of the 100,000-cell page: dispatch,
//   move and the frame after each step (target: under 1 ms per step).

#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/editor_pages.hpp"
#include "bench/paired.hpp"
#include "bench/targets.hpp"
#include "kit/headless/test_app.hpp"
#include "server/src/http/server.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"

namespace {

using namespace ulvane::ui::cells_editor;
using ulvane::backend::Cell;
using ulvane::backend::CellSlot;

// Nodes held as the cell manager's cache holds them: shared nodes in a hash map by id.
class CachedTree : public NodeSource {
 public:
  std::optional<CellHandle> node(const Uuid& id) override {
    auto it = nodes.find(id);
    if (it == nodes.end()) return std::nullopt;
    return it->second;
  }

  // A root whose every node has `fanout` children, breadth first, `count` nodes in all.
  static CachedTree build(std::size_t count, std::size_t fanout) {
    CachedTree tree;
    std::vector<Uuid> order;
    auto add = [&](std::optional<Uuid> parent) {
      Uuid id = Uuid::generate_v4();
      tree.nodes[id] = CellSlot::make(Cell::make(id, ulvane::api::CellType::markdown(), "cell text",
                                                 {}, {}, parent, std::nullopt));
      if (parent) (void)tree.nodes[*parent]->lock_mut()->add_child(id);
      order.push_back(id);
    };
    add(std::nullopt);
    tree.root = order[0];
    for (std::size_t next = 0; order.size() < count; ++next)
      for (std::size_t i = 0; i < fanout && order.size() < count; ++i) add(order[next]);
    tree.by_depth = order;
    return tree;
  }

  std::unordered_map<Uuid, CellHandle> nodes;
  Uuid root;
  std::vector<Uuid> by_depth;
};

CachedTree& tree_of(std::size_t count) {
  static std::unordered_map<std::size_t, CachedTree> trees;
  auto it = trees.find(count);
  if (it == trees.end()) it = trees.emplace(count, CachedTree::build(count, 10)).first;
  return it->second;
}

// The baseline: visit every node of the cached tree once, reading its children.
std::size_t bare_walk(NodeSource& source, const Uuid& id) {
  std::size_t visited = 1;
  auto node = source.node(id);
  if (!node) return visited;
  std::vector<Uuid> children;
  if (auto reading = (*node)->try_lock()) children = (*reading)->get_children();
  for (const auto& child : children) visited += bare_walk(source, child);
  return visited;
}

using ulv_bench::Pages;
using ulv_bench::pages;

// The editor's frames are measured in CPU time of the main thread.
void paired(benchmark::State& state, const std::function<void()>& measured,
            const std::function<void()>& baseline) {
  ulv_bench::paired(state, measured, baseline, ulv_bench::thread_cpu_us);
}

// Flattening, as the editor's frames do it (each writes over the rows of an earlier one),
// against the bare walk of the same cached tree.
void BM_FlattenVsWalk(benchmark::State& state) {
  auto& tree = tree_of(static_cast<std::size_t>(state.range(0)));
  std::vector<VisibleRow> rows;
  paired(
      state,
      [&] {
        build_visible_rows_into(rows, tree, {tree.root}, {}, std::nullopt);
        benchmark::DoNotOptimize(rows.data());
      },
      [&] { benchmark::DoNotOptimize(bare_walk(tree, tree.root)); });
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_FlattenVsWalk)->Arg(10000)->Arg(100000)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The 100,000-cell page with every node at depth 3 collapsed (1 + 10 + 100 + 1,000 rows show)
// against a page of 1,100 cells, all shown.
void BM_CollapsedVsSmall(benchmark::State& state) {
  auto& big = tree_of(100000);
  auto& small = tree_of(1100);
  PathSet collapsed;
  for (const auto& row : build_visible_rows(big, {big.root}, {}, std::nullopt))
    if (row.depth == 3) collapsed.insert(row.path);
  std::vector<VisibleRow> rows, small_rows;
  paired(
      state,
      [&] {
        build_visible_rows_into(rows, big, {big.root}, collapsed, std::nullopt);
        benchmark::DoNotOptimize(rows.data());
      },
      [&] {
        build_visible_rows_into(small_rows, small, {small.root}, {}, std::nullopt);
        benchmark::DoNotOptimize(small_rows.data());
      });
  state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_CollapsedVsSmall)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// A frame that renders every view again, as the shell asks for after each server event.
void refresh_and_draw(kit::AnyWindowHandle win) {
  auto& p = pages();
  p.t.window(win).refresh();
  p.t.draw(win);
}
void refresh_and_draw(Pages::Page& page) {
  refresh_and_draw(page.win);
}

// "j" held down: a key and the frame that follows it, per step, from the first row on.
void hold_j(benchmark::State& state, Pages::Page& page) {
  auto& p = pages();
  std::uint64_t builds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.t.simulate_keystrokes(page.win, "g g");
    p.t.draw(page.win);
    builds = p.editor(page).rows().row_builds();
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) {
      p.t.simulate_keystrokes(page.win, "j");
      p.t.draw(page.win);
    }
  }
  state.counters["rows"] = static_cast<double>(p.editor(page).rows().visible_rows().size());
  state.counters["rebuilds"] = static_cast<double>(p.editor(page).rows().row_builds() - builds);
}

void BM_HoldJ(benchmark::State& state) {
  hold_j(state, pages().sections());
}
BENCHMARK(BM_HoldJ)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_HoldJ100k(benchmark::State& state) {
  hold_j(state, pages().tree(100000));
}
BENCHMARK(BM_HoldJ100k)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The least a frame of a page can cost: the rows the editor's frame shows, element for
// element with the same styles, texts and runs (their frames, guides, bars and Markdown), in a
// plain view as large as the editor's window that builds them again each frame from a copy,
// rendered and drawn. It has no list, no cells and no listeners to look after.
class BareRows {
 public:
  // A row as plain elements: the node's kind, style, text and runs, and its children's.
  struct Copy {
    kit::Node::Kind kind = kit::Node::Kind::Block;
    kit::Style style;
    std::string content;  // a text, or an image's source
    std::vector<kit::TextRun> runs;
    std::vector<Copy> children;
  };
  static Copy copy_of(const kit::Node& n) {
    Copy c{n.kind, n.style, {}, n.runs(), {}};
    if (n.kind == kit::Node::Kind::Text) c.content = n.text();
    if (n.kind == kit::Node::Kind::Image || n.kind == kit::Node::Kind::Svg) c.content = n.source();
    // A view inside a row draws its element: the copy holds that instead.
    if (n.kind == kit::Node::Kind::View) c.kind = kit::Node::Kind::Block;
    for (const auto& child : n.children) c.children.push_back(copy_of(*child));
    return c;
  }

  explicit BareRows(std::vector<Copy> rows) : rows_(std::move(rows)) {}
  kit::Element render(kit::Window&, kit::Context<BareRows>&) {
    kit::Element list = kit::div().flex_col().size_full().overflow_hidden();
    for (const auto& row : rows_) list.child(build(row));
    return list;
  }
  // As a changed cell changes its row: the last text of the last row.
  void change_last(std::string text) {
    if (rows_.empty()) return;
    Copy* last = nullptr;
    std::function<void(Copy&)> find = [&](Copy& c) {
      if (c.kind == kit::Node::Kind::Text) last = &c;
      for (auto& child : c.children) find(child);
    };
    find(rows_.back());
    if (!last) return;
    last->content = std::move(text);
    last->runs.clear();
  }

 private:
  static kit::Element build(const Copy& c) {
    kit::Element e = c.kind == kit::Node::Kind::Text   ? kit::text(c.content).text_runs(c.runs)
                     : c.kind == kit::Node::Kind::Image ? kit::img(c.content)
                     : c.kind == kit::Node::Kind::Svg   ? kit::svg(c.content)
                                                        : kit::div();
    e.ptr()->style = c.style;
    for (const auto& child : c.children) e.child(build(child));
    return e;
  }
  std::vector<Copy> rows_;
};

kit::WindowHandle<BareRows> bare_rows_of(Pages::Page& page) {
  auto& p = pages();
  std::vector<BareRows::Copy> rows;
  for (const auto* n : p.t.query(page.win).all())
    if (n->kind == kit::Node::Kind::List)
      for (const auto& row : n->children)
        if (row->layout.painted) rows.push_back(BareRows::copy_of(*row));
  if (rows.empty()) throw std::runtime_error("the editor shows no rows");
  return p.t.open_window<BareRows>([&](kit::Window&, kit::App& app) {
    return app.new_entity<BareRows>(
        [&](kit::Context<BareRows>&) { return BareRows(std::move(rows)); });
  });
}

// A frame of the editor, rendered, when nothing changed since the last one: it must not cost
// more with more cells. The 100,000-cell page's frames and the 10,000-cell page's take turns,
// both scrolled to the top, so that both see the same load; no walk runs between them, which
// would leave the larger page a colder cache.
void BM_FrameUnchanged(benchmark::State& state) {
  auto& p = pages();
  auto& small = p.tree(10000);
  auto& big = p.tree(100000);
  for (auto* page : {&small, &big}) {
    p.t.simulate_keystrokes(page->win, "g g");
    refresh_and_draw(*page);
  }
  auto builds = p.editor(small).rows().row_builds() + p.editor(big).rows().row_builds();
  paired(
      state, [&] { refresh_and_draw(big); }, [&] { refresh_and_draw(small); });
  state.counters["rebuilds"] =
      static_cast<double>(p.editor(small).rows().row_builds() + p.editor(big).rows().row_builds() - builds);
}
BENCHMARK(BM_FrameUnchanged)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// The unchanged frame of each page against the bare frame of the same texts.
void BM_FrameUnchangedVsBare(benchmark::State& state) {
  auto& p = pages();
  auto& page = p.tree(static_cast<std::size_t>(state.range(0)));
  p.t.simulate_keystrokes(page.win, "g g");
  refresh_and_draw(page);
  auto bare = bare_rows_of(page);
  paired(
      state, [&] { refresh_and_draw(page); }, [&] { refresh_and_draw(bare); });
}
BENCHMARK(BM_FrameUnchangedVsBare)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

// A frame after one cached cell changed (as a refetch changes it): the rows are built again
// and compared with the last ones, and the rows in view drawn.
void BM_FrameAfterOneChange(benchmark::State& state) {
  auto& p = pages();
  auto& page = p.tree(static_cast<std::size_t>(state.range(0)));
  auto leaf = p.cells().cached(page.cells.back());
  if (!leaf) throw std::runtime_error("the page is not cached");
  int n = 0;
  p.t.simulate_keystrokes(page.win, "g g");
  refresh_and_draw(page);
  auto bare = bare_rows_of(page);
  auto builds = p.editor(page).rows().row_builds();
  paired(
      state,
      [&] {
        (*leaf)->lock_mut()->set_content(fmt::format("changed {}", ++n));
        refresh_and_draw(page);
      },
      [&] {
        (void)bare.update(p.t.app(), [&](kit::Window&, kit::App& app) {
          auto view = *bare.root(app);
          app.update(view, [&](BareRows& rows, kit::Context<BareRows>& cx) {
            rows.change_last(fmt::format("changed {}", n));
            cx.notify();
          });
        });
        refresh_and_draw(bare);
      });
  state.counters["rebuilds"] = static_cast<double>(p.editor(page).rows().row_builds() - builds) /
                               static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameAfterOneChange)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ulv_bench::RecordingReporter reporter;
  ulv_bench::run_benchmarks(&argc, argv, reporter);
  ulv_bench::Targets targets;
  auto ratio_target = [&](std::string_view bench, std::string_view what) {
    targets.ratio_at_most(reporter, bench, what, 2.0);
  };
  ratio_target("BM_FlattenVsWalk/10000", "flatten 10,000 cells / bare walk");
  ratio_target("BM_FlattenVsWalk/100000", "flatten 100,000 cells / bare walk");
  ratio_target("BM_CollapsedVsSmall",
               "flatten 100,000 collapsed to 1,111 rows / flatten 1,100 cells");
  ratio_target("BM_FrameAfterOneChange/10000",
               "frame after a one-cell change, 10,000 cells / bare frame of its rows");
  ratio_target("BM_FrameAfterOneChange/100000",
               "frame after a one-cell change, 100,000 cells / bare frame of its rows");
  ratio_target("BM_FrameUnchanged", "frame with nothing changed, 100,000 cells / 10,000 cells");
  ratio_target("BM_FrameUnchangedVsBare/10000",
               "frame with nothing changed, 10,000 cells / bare frame of its rows");
  ratio_target("BM_FrameUnchangedVsBare/100000",
               "frame with nothing changed, 100,000 cells / bare frame of its rows");
  auto per_step = [&](std::string_view bench, std::string_view what) {
    if (const auto* j = reporter.find(bench))
      targets.at_most(what, j->real_time / 1000.0, 1.0, " ms");
    else
      targets.not_measured(what);
  };
  per_step("BM_HoldJ", "j held down on 1,961 cells, per step with its frame");
  per_step("BM_HoldJ100k", "j held down on 100,000 cells, per step with its frame");
  return targets.exit_code();
}
