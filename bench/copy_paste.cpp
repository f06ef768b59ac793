// Copy and paste in the cells editor.
//
// - Copying a 10,000-cell subtree in each text form that walks it (raw, plain text, plain text
//   of the shown rows) against a bare walk of the same tree in the cell manager's cache
//   (target: at most 2x each).
// - Pasting a 1,000-line text through the editor (clipboard read, trim, a new cell created
//   through the cell manager, selection) against the bare batch API call that saves what the
//   paste saves: the new record holding the text and its neighbour's whole record (target: at
//   most 1.5x).
//
// - For the record: the same paste against the cell manager creating the same cell.
//
// Both sides of a pair run by turns in the same iteration, so they see the same load.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_server.hpp"
#include "bench/paired.hpp"
#include "bench/targets.hpp"
#include "kit/headless/test_app.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"

namespace {

using ulv_bench::paired;

using namespace ulvane::ui::cells_editor;
using ulvane::api::CellRecord;

// An editor in a headless window over a real server, its root a 10,000-cell tree of ten
// children per cell, every cell loaded into the manager's cache.
struct Fixture {
  kit::TestApp t;
  ulvane::api::ApiClient client;
  kit::WindowHandle<CellsEditor> win;
  kit::Entity<CellsEditor> editor;
  Uuid root;
  Uuid paste_root;

  Fixture() : client(*ulvane::api::ApiClient::create(ulv_bench::start_bench_server())) {
    std::vector<CellRecord> records;
    std::unordered_map<Uuid, Uuid> last_child;
    auto add = [&](std::optional<Uuid> parent, std::string text) {
      CellRecord r;
      r.id = Uuid::generate_v4();
      r.content = std::move(text);
      r.parent_id = parent;
      if (parent) {
        auto it = last_child.find(*parent);
        if (it != last_child.end()) r.previous_sibling_id = it->second;
        last_child[*parent] = r.id;
      }
      records.push_back(r);
      return r.id;
    };
    root = add(std::nullopt, "**root** of the copied tree");
    for (std::size_t next = 0; records.size() < 10000; ++next)
      for (int i = 0; i < 10 && records.size() < 10000; ++i)
        add(records[next].id, fmt::format("a *cell* with some `code` and text {}", i));
    paste_root = add(std::nullopt, "paste here");
    for (std::size_t i = 0; i < records.size(); i += 500) {
      std::vector<CellRecord> batch(
          records.begin() + static_cast<std::ptrdiff_t>(i),
          records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), i + 500)));
      if (!client.save_cell_records(batch)) throw std::runtime_error("cannot save");
    }
    ulvane::backend::init_global_cell_manager(t.app());
    manager().set_api_client(client);
    register_cells_editor_actions(t.app().actions());
    init_cells_editor_key_bindings(t.app());
    win = t.open_window<CellsEditor>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        return CellsEditor::new_with_page({root, paste_root}, std::nullopt, cx);
      });
    });
    editor = *win.root(t.app());
    t.draw(win);  // the first frame loads every cell into the cache
  }

  ulvane::backend::CellManager& manager() { return ulvane::backend::global_cell_manager(t.app()); }

  std::size_t bare_walk(const Uuid& id) {
    auto node = manager().cached(id);
    if (!node) return 0;
    std::vector<Uuid> children;
    std::size_t bytes = 0;
    {
      auto reading = (*node)->lock();
      bytes = reading->get_raw_content().size();
      children = reading->get_children();
    }
    for (const auto& child : children) bytes += bare_walk(child);
    return bytes;
  }

  void select(const Uuid& id) {
    t.app().update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>&) {
      e.selection().select(PathIdentifier::root(id));
    });
  }

  // The clipboard's text pasted under the paste root, as the paste key does it.
  void paste() {
    select(paste_root);
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
        e.clipboard().handle_paste_from_clipboard(e, false, w, cx);
      });
    });
  }
};

// The text the paste benchmarks paste: 1,000 lines, a cell each.
std::string pasted_lines() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += fmt::format("line {} of the pasted text\n", i);
  return text;
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CopyVsWalk(benchmark::State& state) {
  auto& f = fixture();
  const auto format = static_cast<CopyFormat>(state.range(0));
  f.select(f.root);
  paired(
      state,
      [&] {
        f.t.app().update(f.editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
          e.clipboard().copy_cell(e, format, cx);
        });
      },
      [&] { benchmark::DoNotOptimize(f.bare_walk(f.root)); });
  state.counters["bytes"] = static_cast<double>(f.t.app().read_clipboard_text()->size());
}
BENCHMARK(BM_CopyVsWalk)
    ->Arg(static_cast<int>(CopyFormat::RawWithChildren))
    ->Arg(static_cast<int>(CopyFormat::TextWithChildren))
    ->Arg(static_cast<int>(CopyFormat::TextWithVisibleChildren))
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// A parent of its own whose first child is the neighbour, a cell holding the pasted text as the
// pasted cells before it do: each new record goes in before it and rewrites its link.
struct BareBatch {
  CellRecord parent, neighbour;
  explicit BareBatch(const std::string& text) {
    parent.id = Uuid::generate_v4();
    parent.content = "parent";
    neighbour.id = Uuid::generate_v4();
    neighbour.content = text;
    neighbour.parent_id = parent.id;
    if (!fixture().client.save_cell_records({parent, neighbour}))
      throw std::runtime_error("cannot save");
  }
  // The new record alone, or with its neighbour's as a paste saves it.
  bool save(const std::string& text, bool with_neighbour) {
    CellRecord r;
    r.id = Uuid::generate_v4();
    r.content = text;
    if (!with_neighbour) return fixture().client.save_cell_records({r}).ok();
    r.parent_id = parent.id;
    neighbour.previous_sibling_id = r.id;
    return fixture().client.save_cell_records({r, neighbour}).ok();
  }
};

void BM_PasteVsSave(benchmark::State& state) {
  auto& f = fixture();
  const std::string text = pasted_lines();
  (void)ulvane::app::state::global_state().with(
      [](ulvane::app::state::GlobalState& s) { s.global_clipboard.reset(); });
  f.t.platform().write_clipboard_text(text);
  BareBatch bare(text);
  paired(
      state,
      [&] { f.paste(); },
      [&] { benchmark::DoNotOptimize(bare.save(text, true)); },
      ulv_bench::wall_us,
      // The paste's read marks go out after it returned; the bare save does not share the
      // server with them.
      [&] { f.manager().wait_for_read_marks(); });
}
BENCHMARK(BM_PasteVsSave)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// For the record, not a target: the same paste against the cell manager's own creation of
// that cell at the same place (a save of two records and their read marks), which is what a
// paste costs beyond its own work.
void BM_PasteVsCreate(benchmark::State& state) {
  auto& f = fixture();
  const std::string text = pasted_lines();
  f.t.platform().write_clipboard_text(text);
  paired(
      state,
      [&] { f.paste(); },
      [&] {
        auto node = *f.manager().get_cell(f.paste_root);
        auto last = node->lock()->get_children().back();
        benchmark::DoNotOptimize(f.manager().create_cell(
            ulvane::backend::NewCellKind::markdown(text), f.paste_root, last));
      });
}
BENCHMARK(BM_PasteVsCreate)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// For the record, not a target: what the bare batch call of BM_PasteVsSave's baseline costs
// against a save of the new record alone.
void BM_SaveTwoVsOne(benchmark::State& state) {
  const std::string text = pasted_lines();
  BareBatch bare(text);
  paired(
      state, [&] { benchmark::DoNotOptimize(bare.save(text, true)); },
      [&] { benchmark::DoNotOptimize(bare.save(text, false)); });
}
BENCHMARK(BM_SaveTwoVsOne)->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ulv_bench::RecordingReporter reporter;
  ulv_bench::run_benchmarks(&argc, argv, reporter);
  ulv_bench::Targets targets;
  targets.ratio_at_most(reporter, "BM_CopyVsWalk/3", "copy 10,000 cells raw / bare walk", 2.0);
  targets.ratio_at_most(reporter, "BM_CopyVsWalk/2", "copy 10,000 cells as plain text / bare walk",
                        2.0);
  targets.ratio_at_most(reporter, "BM_CopyVsWalk/4",
                        "copy 10,000 shown cells as plain text / bare walk", 2.0);
  targets.ratio_at_most(reporter, "BM_PasteVsSave",
                        "paste 1,000 lines / bare batch save of its records", 1.5);
  if (const auto* f = reporter.find("BM_PasteVsCreate"); f && f->counters.count("ratio"))
    std::printf("paste 1,000 lines / the cell manager creating that cell: %.2fx (no target)\n",
                f->counters.at("ratio"));
  if (const auto* f = reporter.find("BM_SaveTwoVsOne"); f && f->counters.count("ratio"))
    std::printf(
        "bare save of a new record and its neighbour's / of one record: %.2fx (no target)\n",
        f->counters.at("ratio"));
  return targets.exit_code();
}
