// The cells editor's per-frame row work and its "j" key.
//
// - Flattening the rows of a page of 10,000 and of 100,000 cells (all expanded) against a
//   bare recursive walk of the same cached tree (target: at most 2x each).
// - Flattening a 100,000-cell page collapsed down to about 1,100 visible rows against a page
//   of that many cells (target: at most 2x: the 99,000 hidden cells cost nothing).
// - "j" held down across 1,000 rows of a 2,000-cell page in a headless window over the real
//   cell manager and server: dispatch, move and the next frame's flatten and render of the
//   rows in view (target: under 1 ms per step).

#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_server.hpp"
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

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `measured` and `baseline` by turns, so both see the same load on a shared machine, and
// reports the medians of the CPU time each took and their ratio.
void paired(benchmark::State& state, const std::function<void()>& measured,
            const std::function<void()>& baseline) {
  std::vector<double> a, b;
  for (auto _ : state) {
    double t0 = thread_cpu_us();
    measured();
    double t1 = thread_cpu_us();
    baseline();
    double t2 = thread_cpu_us();
    a.push_back(t1 - t0);
    b.push_back(t2 - t1);
  }
  state.counters["measured_us"] = median(a);
  state.counters["baseline_us"] = median(b);
  state.counters["ratio"] = median(b) > 0 ? median(a) / median(b) : 0;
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

// A headless window with an editor over the real cell manager, loaded from a real server.
struct Window {
  kit::TestApp t;
  kit::WindowHandle<CellsEditor> win;
  kit::Entity<CellsEditor> editor;

  Window() {
    auto client = ulvane::api::ApiClient::create(ulv_bench::start_bench_server());
    if (!client) throw std::runtime_error(client.error());

    // 40 sections of 49 cells under one root: 1,961 cells.
    std::vector<ulvane::api::CellRecord> records;
    auto add = [&](std::optional<Uuid> parent, std::optional<Uuid> previous) {
      ulvane::api::CellRecord r;
      r.id = Uuid::generate_v4();
      r.content = "a cell of ordinary length";
      r.parent_id = parent;
      r.previous_sibling_id = previous;
      records.push_back(r);
      return r.id;
    };
    Uuid root = add(std::nullopt, std::nullopt);
    std::optional<Uuid> previous_section;
    for (int s = 0; s < 40; ++s) {
      Uuid section = add(root, previous_section);
      previous_section = section;
      std::optional<Uuid> previous;
      for (int i = 0; i < 48; ++i) previous = add(section, previous);
    }
    for (std::size_t i = 0; i < records.size(); i += 500) {
      std::vector<ulvane::api::CellRecord> batch(
          records.begin() + static_cast<std::ptrdiff_t>(i),
          records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), i + 500)));
      if (!client->save_cell_records(batch)) throw std::runtime_error("cannot save");
    }

    ulvane::backend::init_global_cell_manager(t.app());
    ulvane::backend::global_cell_manager(t.app()).set_api_client(*client);
    register_cells_editor_actions(t.app().actions());
    init_cells_editor_key_bindings(t.app());
    win = t.open_window<CellsEditor>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        return CellsEditor::new_with_page({root}, std::nullopt, cx);
      });
    });
    editor = *win.root(t.app());
    (void)win.update(
        t.app(), [&](kit::Window& w, kit::App& app) { app.read(editor).focus_handle().focus(w); });
    t.draw(win);  // the first frame loads every cell into the manager's cache
  }

  void jump_to_first() { t.simulate_keystrokes(win, "g g"); }
};

Window& window() {
  static Window w;
  return w;
}

void BM_HoldJ(benchmark::State& state) {
  auto& w = window();
  for (auto _ : state) {
    state.PauseTiming();
    w.jump_to_first();
    w.t.draw_if_dirty(w.win);
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) w.t.simulate_keystrokes(w.win, "j");
    w.t.draw_if_dirty(w.win);
  }
  state.counters["rows"] = static_cast<double>(w.t.app().read(w.editor).visible_rows().size());
}
BENCHMARK(BM_HoldJ)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  ulv_bench::Targets targets;
  auto ratio_target = [&](std::string_view bench, std::string_view what) {
    const auto* f = reporter.find(bench);
    if (f && f->counters.count("ratio"))
      targets.at_most(what, f->counters.at("ratio"), 2.0);
    else
      targets.not_measured(what);
  };
  ratio_target("BM_FlattenVsWalk/10000", "flatten 10,000 cells / bare walk");
  ratio_target("BM_FlattenVsWalk/100000", "flatten 100,000 cells / bare walk");
  ratio_target("BM_CollapsedVsSmall",
               "flatten 100,000 collapsed to 1,111 rows / flatten 1,100 cells");
  if (const auto* j = reporter.find("BM_HoldJ"))
    targets.at_most("j held down, per step", j->real_time / 1000.0, 1.0, " ms");
  else
    targets.not_measured("j held down, per step");
  return targets.exit_code();
}
