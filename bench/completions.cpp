// Cell-link completions while typing, on the real server in-process over 100,000 cells: one
// keystroke in a cell's text editor, from the typed character to the menu's items (the
// provider's search, the in-order filter, labels and links, the menu), against the bare search
// request the provider makes (the same query, type and limit through the API client).
//
// Targets: at most 1.3x the bare request (medians, measured by turns), and under 50 ms at the
// 99th percentile: the search blocks the main thread, so its cost is the typing latency.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/bench_server.hpp"
#include "bench/targets.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/completions/combined_completion.hpp"

namespace {

using kit::editor::EditorView;
using ulvane::api::ApiClient;
using ulvane::api::CellRecord;
using ulvane::api::CellType;
using ulvane::api::Uuid;

constexpr int kCells = 100'000;
constexpr int kBatch = 2'000;
constexpr std::string_view kTyped = "note about proj";  // the last character is the keystroke
constexpr std::string_view kTopics[] = {"project", "meeting", "garden",  "invoice", "travel",
                                        "reading", "kitchen", "release", "budget",  "holiday"};

struct Fixture {
  std::string url;

  Fixture() {
    url = ulv_bench::start_bench_server();
    auto client = *ApiClient::create(url);
    std::vector<CellRecord> batch;
    std::optional<Uuid> parent;
    std::optional<Uuid> previous;
    for (int i = 0; i < kCells; ++i) {
      CellRecord cell;
      cell.id = Uuid::generate_v4();
      cell.type = CellType::markdown();
      // Sections of 100 notes, so hits come with a breadcrumb.
      if (i % 100 == 0) {
        cell.content = fmt::format("## Section {}", i / 100);
        parent = cell.id;
        previous.reset();
      } else {
        cell.content = fmt::format(
            "A note of ordinary length about {} number {}, with **bold** text", kTopics[i % 10], i);
        cell.parent_id = parent;
        cell.previous_sibling_id = previous;
        previous = cell.id;
      }
      batch.push_back(std::move(cell));
      if (batch.size() == kBatch) {
        if (auto saved = client.save_cell_records(batch); !saved)
          throw std::runtime_error(saved.error());
        batch.clear();
      }
    }
    if (!batch.empty()) (void)client.save_cell_records(batch);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double keystroke_p99 = 0;

void BM_KeystrokeToMenuVsBareSearch(benchmark::State& state) {
  kit::TestApp t;
  ulvane::backend::init_global_cell_manager(t.app());
  ulvane::backend::global_cell_manager(t.app()).set_api_client(*ApiClient::create(fixture().url));
  auto provider = ulvane::ui::completions::CombinedCompletionProvider::make(t.app());
  auto win = t.open_window<EditorView>([&](kit::Window&, kit::App& app) {
    return app.new_entity<EditorView>([&](kit::Context<EditorView>& cx) {
      return EditorView(cx, kit::editor::EditorMode::AutoHeight);
    });
  });
  auto view = *win.root(t.app());
  t.app().update(
      view, [&](EditorView& v, kit::Context<EditorView>&) { v.set_completion_provider(provider); });
  (void)win.update(t.app(),
                   [&](kit::Window& w, kit::App& app) { w.focus(app.read(view).focus_handle()); });
  auto bare = *ApiClient::create(fixture().url);
  const std::string before(kTyped.substr(0, kTyped.size() - 1));
  const std::string key(kTyped.substr(kTyped.size() - 1));
  const std::string query = "proj";

  std::vector<double> measured, baseline;
  std::size_t items = 0;
  for (auto _ : state) {
    t.app().update(view, [&](EditorView& v, kit::Context<EditorView>& cx) {
      v.hide_completions(cx);
      v.editor().set_text(before);
    });
    auto start = std::chrono::steady_clock::now();
    t.simulate_text(win, key);
    const auto& menu = t.app().read(view).completion_menu();
    items = menu ? menu->entries().size() : 0;
    measured.push_back(ms_since(start));

    start = std::chrono::steady_clock::now();
    auto hits = bare.search_with_breadcrumb(query, "smart", 50);
    baseline.push_back(ms_since(start));
    if (!hits) state.SkipWithError(hits.error().c_str());
    benchmark::DoNotOptimize(hits);
  }
  if (items == 0) state.SkipWithError("the menu stayed empty");
  keystroke_p99 = percentile(measured, 0.99);
  state.counters["menu_items"] = static_cast<double>(items);
  state.counters["keystroke_ms"] = percentile(measured, 0.5);
  state.counters["keystroke_p99_ms"] = keystroke_p99;
  state.counters["bare_search_ms"] = percentile(baseline, 0.5);
  state.counters["ratio"] = percentile(measured, 0.5) / percentile(baseline, 0.5);
}
BENCHMARK(BM_KeystrokeToMenuVsBareSearch)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The provider logs every request at info; the desktop's default filter shows none of it.
  spdlog::set_level(spdlog::level::warn);
  fixture();
  std::cout << "database: " << kCells << " cells" << std::endl;
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ulv_bench::Targets targets;
  const auto* figures = reporter.find("BM_KeystrokeToMenuVsBareSearch");
  if (figures && figures->counters.count("ratio")) {
    targets.at_most("keystroke to menu items / bare search request", figures->counters.at("ratio"),
                    1.3);
    targets.at_most("keystroke to menu items, 99th percentile", keystroke_p99, 50, " ms");
  } else {
    targets.not_measured("keystroke to menu items / bare search request");
  }
  return targets.exit_code();
}
