// Editing a cell of the cells editor, on a page of 10,000 cells over the real cell manager and
// server:
//
// - a keystroke typed into the edited cell through the window's input path, to the frame drawn
//   after it (target: under 8 ms at the 99th percentile);
// - escape on an edited cell whose text changed, to the save returned and the row drawn,
//   against the bare API client's save of the same record (target: at most 1.3x);
// - typing as a person does, with the cell-link completion the application gives every cell
//   editor (it searches the server on every key): 500 characters of words at full speed, each
//   key to the frame drawn after it, then escape, to the text on the server. Once with the
//   server in this process and once with it 100 ms away (a delaying proxy on loopback).
//   Targets: key to frame under 16 ms at the 99th percentile, the text saved within 1 s of the
//   last key; the key's ratio is against the bare keystroke above (no completion provider).
//
// The searches are what a large database makes slow: run with ULV_BENCH_DB naming a
// 1,000,000-cell file (the server serves it in place). Make it once:
//   build/release/server/ulv-server --db FILE --port 0   (stop it once it listens), then
//   python3 bench/http/gen_cells.py FILE lantern 9900

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/editor_pages.hpp"
#include "tests/support/delay_proxy.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "bench/paired.hpp"
#include "bench/targets.hpp"
#include "kit/editor/editor_view.hpp"
#include "src/ui/cells_editor/cell_editor.hpp"

namespace {

using ulv_bench::Pages;
using ulv_bench::pages;
using ulv_bench::Uuid;
using ulvane::backend::PathIdentifier;
using ulvane::ui::cells_editor::CellEditor;
using ulvane::ui::cells_editor::CellsEditor;

constexpr std::size_t kPageCells = 10000;

// The page, with the text editor's keys bound as the application binds them.
Pages::Page& page() {
  static Pages::Page* page = [] {
    pages().t.app().keymap().add_bindings(kit::editor::editor_key_bindings());
    return &pages().tree(kPageCells);
  }();
  return *page;
}

// The root's first child: the second row, in view.
Uuid edited_cell() {
  return page().cells.at(1);
}

const CellsEditor& editor() {
  return pages().editor(page());
}

// Selects the edited cell's row and enters edit mode on it, unless it is being edited already.
void start_editing() {
  auto& p = pages();
  if (editor().editing().is_editing()) return;
  p.t.app().update(page().editor, [&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().select(PathIdentifier{{page().root, edited_cell()}});
  });
  p.t.simulate_keystrokes(page().win, "i");
  if (!editor().editing().is_editing() || !editor().editing().cell_editor())
    throw std::runtime_error("the cell did not enter edit mode");
  p.t.draw(page().win);
}

void set_edited_text(std::string_view text) {
  pages().t.app().update(
      *editor().editing().cell_editor(),
      [&](CellEditor& e, kit::Context<CellEditor>& cx) { e.set_content(text, cx); });
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// One character typed through the window, as the platform delivers text, and the frame that
// shows it. The cell's text starts again every 100 characters, outside the measurement.
void BM_KeystrokeToFrame(benchmark::State& state) {
  auto& p = pages();
  start_editing();
  set_edited_text("typed: ");
  p.t.draw(page().win);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  int typed = 0;
  for (auto _ : state) {
    if (typed == 100) {
      state.PauseTiming();
      set_edited_text("typed: ");
      p.t.draw(page().win);
      typed = 0;
      state.ResumeTiming();
    }
    double t0 = ulv_bench::wall_us();
    p.t.simulate_text(page().win, "x");
    p.t.draw(page().win);
    us.push_back(ulv_bench::wall_us() - t0);
    ++typed;
  }
  if (p.t.app().read(*editor().editing().cell_editor()).content(p.t.app()).size() !=
      7u + static_cast<std::size_t>(typed))
    state.SkipWithError("the typed characters did not all reach the cell");
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["rows"] = static_cast<double>(editor().rows().visible_rows().size());
}
BENCHMARK(BM_KeystrokeToFrame)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Escape pressed and released as the platform delivers them, with no frame in between: a real
// window draws once, at its next frame, and only when something changed.
void press_escape() {
  auto& p = pages();
  auto escape = (*kit::parse_keystrokes("escape"))[0];
  auto& window = p.t.platform_window(page().win);
  window.callbacks().input(kit::KeyDownEvent{escape, false});
  p.t.run_until_parked();
  window.callbacks().input(kit::KeyUpEvent{escape});
  p.t.run_until_parked();
}

// Escape on the edited cell with changed text: the save through the cell manager and the frame
// with the row shown again. The bare save writes the same record through the API client.
void BM_SaveOnEscape(benchmark::State& state) {
  auto& p = pages();
  auto record = p.client().get_cell(edited_cell());
  if (!record || !*record) throw std::runtime_error("the edited cell is not on the server");
  auto bare = **record;
  std::vector<double> measured, baseline, frames;
  std::size_t drawn = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    start_editing();
    set_edited_text(fmt::format("edited {}", ++n));
    p.t.draw(page().win);
    bare.content = fmt::format("saved bare {}", n);
    std::size_t frames_before = p.t.window(page().win).frame_count();
    state.ResumeTiming();

    // The side that goes second finds the server's workers still awake from the first: each
    // goes first in every other pair.
    auto bare_save = [&] {
      double start = ulv_bench::wall_us();
      bool ok = p.client().save_cell_records({bare}).ok();
      baseline.push_back(ulv_bench::wall_us() - start);
      return ok;
    };
    const bool bare_first = n % 2 == 1;
    bool saved = !bare_first || bare_save();
    double t0 = ulv_bench::wall_us();
    press_escape();
    double saved_at = ulv_bench::wall_us();
    p.t.draw_if_dirty(page().win);
    double t1 = ulv_bench::wall_us();
    std::size_t drawn_now = p.t.window(page().win).frame_count() - frames_before;
    drawn += drawn_now;
    measured.push_back(t1 - t0);
    frames.push_back(t1 - saved_at);
    // The save's read mark goes out after it returned; the bare save does not share the
    // server with it.
    state.PauseTiming();
    p.cells().wait_for_read_marks();
    state.ResumeTiming();
    if (!bare_first) saved = bare_save();

    if (editor().editing().is_editing() || !saved) {
      state.SkipWithError("a save failed");
      break;
    }
    if (drawn_now == 0) {
      state.SkipWithError("the saved row was never drawn");
      break;
    }
  }
  double a = ulv_bench::median(measured), b = ulv_bench::median(baseline);
  state.counters["measured_us"] = a;
  state.counters["baseline_us"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
  // The frame's share of the measured time.
  state.counters["frame_us"] = ulv_bench::median(frames);
  // One escape changes one thing on screen: one frame, never a second one for the same change.
  if (!measured.empty())
    state.counters["frames"] = static_cast<double>(drawn) / static_cast<double>(measured.size());
}
BENCHMARK(BM_SaveOnEscape)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// 500 characters of words, as a note is typed; `n` makes each text one the server has not
// seen, so that every run's save is a real one.
std::string typed_text(int n) {
  static const char* words[] = {"alpha", "bravo",   "copper", "delta", "ember", "fjord",
                                "garnet", "harbor", "island", "lantern", "meadow", "river"};
  std::string text = fmt::format("take {}", n);
  for (std::size_t i = 0; text.size() < 500; ++i) {
    if (!text.empty()) text += ' ';
    text += words[(i * 7) % std::size(words)];
  }
  text.resize(500);
  return text;
}

// The cell editor's completion as the application gives it, and the server at `delay`.
void with_completions(std::chrono::milliseconds delay) {
  auto& p = pages();
  static std::unique_ptr<ulvane::testing::DelayProxy> proxy;
  const auto port = static_cast<std::uint16_t>(
      std::stoi(p.client().base_url().substr(p.client().base_url().rfind(':') + 1)));
  proxy = std::make_unique<ulvane::testing::DelayProxy>(port, delay);
  auto client = ulvane::api::ApiClient::create(proxy->url());
  if (!client) throw std::runtime_error(client.error());
  p.cells().set_api_client(*client);
  p.t.app().update(page().editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.set_completion_provider(
        ulvane::ui::completions::CombinedCompletionProvider::make(cx.app(), cx.weak_entity()));
  });
}

// Escape until the cell is no longer edited (the first may only close the completion menu).
void leave_editing() {
  for (int i = 0; i < 3 && editor().editing().is_editing(); ++i) press_escape();
}

void BM_TypingWithCompletions(benchmark::State& state) {
  auto& p = pages();
  if (editor().editing().is_editing()) leave_editing();
  with_completions(std::chrono::milliseconds(state.range(0)));
  std::vector<double> us, saved_ms;
  static int takes = 0;
  for (auto _ : state) {
    const std::string text = typed_text(++takes);
    state.PauseTiming();
    start_editing();
    set_edited_text("");
    p.t.draw(page().win);
    // Searches answer when they answer, as in the program.
    p.t.join_background(false);
    state.ResumeTiming();
    for (char c : text) {
      double t0 = ulv_bench::wall_us();
      p.t.simulate_text(page().win, std::string(1, c));
      p.t.draw_if_dirty(page().win);
      us.push_back(ulv_bench::wall_us() - t0);
    }
    const double last_key = ulv_bench::wall_us();
    const bool all_typed =
        p.t.app().read(*editor().editing().cell_editor()).content(p.t.app()) == text;
    leave_editing();
    bool saved = false;
    while (!saved && ulv_bench::wall_us() - last_key < 10e6) {
      auto got = p.client().get_cell(edited_cell());
      saved = got && *got && (*got)->content == text;
    }
    saved_ms.push_back((ulv_bench::wall_us() - last_key) / 1000.0);
    state.PauseTiming();
    p.t.join_background(true);
    p.t.run_until_parked();
    state.ResumeTiming();
    if (!all_typed || !saved) {
      state.SkipWithError(!all_typed ? "the typed characters did not all reach the cell"
                                     : "the typed text was not saved within 10 s");
      break;
    }
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["saved_ms"] = *std::max_element(saved_ms.begin(), saved_ms.end());
}
BENCHMARK(BM_TypingWithCompletions)
    ->Arg(0)
    ->Arg(100)
    ->ArgName("server_ms")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The completion logs every request at info; the desktop's default filter shows none of it.
  spdlog::set_level(spdlog::level::warn);
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  ulv_bench::Targets targets;
  const char* keystroke = "keystroke to frame, 10,000 cells, 99th percentile";
  if (const auto* f = reporter.find("BM_KeystrokeToFrame"); f && f->counters.count("p99_us")) {
    std::printf("keystroke to frame, 10,000 cells, median: %.2f ms\n",
                f->counters.at("p50_us") / 1000.0);
    targets.at_most(keystroke, f->counters.at("p99_us") / 1000.0, 8.0, " ms");
  } else {
    targets.not_measured(keystroke);
  }
  const char* save = "save on escape with its frame / bare API save";
  const char* frames = "frames drawn per escape";
  if (const auto* f = reporter.find("BM_SaveOnEscape"); f && f->counters.count("ratio")) {
    targets.at_most(save, f->counters.at("ratio"), 1.3);
    targets.at_most(frames, f->counters.at("frames"), 1.0, "");
  } else {
    targets.not_measured(save);
    targets.not_measured(frames);
  }
  const auto* bare = reporter.find("BM_KeystrokeToFrame");
  for (const char* far : {"0", "100"}) {
    const std::string name = std::string("BM_TypingWithCompletions/server_ms:") + far;
    const std::string where = std::string(", server ") + far + " ms away";
    const std::string key = "key to frame with completions, 99th percentile" + where;
    const std::string save = "500 characters saved after the last key" + where;
    const auto* f = reporter.find(name);
    if (!f || !f->counters.count("p99_us")) {
      targets.not_measured(key.c_str());
      targets.not_measured(save.c_str());
      continue;
    }
    if (bare && bare->counters.count("p99_us") && bare->counters.at("p99_us") > 0)
      std::printf("key to frame with completions / bare keystroke (p99)%s: %.2fx\n",
                  where.c_str(), f->counters.at("p99_us") / bare->counters.at("p99_us"));
    targets.at_most(key.c_str(), f->counters.at("p99_us") / 1000.0, 16.0, " ms");
    targets.at_most(save.c_str(), f->counters.at("saved_ms"), 1000.0, " ms");
  }
  return targets.exit_code();
}
