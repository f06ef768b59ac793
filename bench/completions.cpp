// Cell-link completions while typing, on the real server in-process over 100,000 cells. A
// person types words into a cell's text editor key by key: twelve different words, so every
// prefix from one letter to the whole word is a query of its own (80 keystrokes), three times
// over. For each key:
//
// - key to the frame that shows it: the provider searches off the main thread, so this is
//   the editor's own cost whatever the search costs (target under 16 ms at the 99th
//   percentile);
// - key to the frame with the menu's items: the provider's search off the main thread, its
//   in-order filter, labels, links, the menu and the frame that shows it, against the least a
//   program does for the same items when, like the provider, it keeps the main thread free
//   while the server searches: the bare request (the same query, type and limit through the
//   API client) on a plain thread of its own, woken for the query, with the entries the menu
//   shows (the first 80 bytes of each hit and its breadcrumb line) handed back to the main
//   thread waiting for them, and one frame of a plain view holding them in the menu's sizes.
//   Target: at most 1.3x (medians over all keys). Printed beside it: the ratio to the bare
//   request alone on the main thread, which counts the two thread wake-ups that a search off
//   the main thread costs as overhead. The three go first by turns.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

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
// As many entries as the editor's menu shows at most.
constexpr std::size_t kMenuRows = 8;
// Typed after "note about ", each starting a fresh word; the first ten occur in the notes.
constexpr std::string_view kWords[] = {"project", "meeting", "garden",  "invoice",
                                       "travel",  "reading", "kitchen", "release",
                                       "budget",  "holiday", "numbers", "quartz"};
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

// The frame a program needs at least to show the items: the menu's entries as plain rows.
class BareMenu {
 public:
  struct Entry {
    std::string label;
    std::string breadcrumb;
  };
  void show(std::vector<Entry> entries, kit::Context<BareMenu>& cx) {
    entries_ = std::move(entries);
    cx.notify();
  }
  kit::Element render(kit::Window&, kit::Context<BareMenu>&) const {
    kit::Element list =
        kit::div().flex_col().py(kit::px(4)).min_w(kit::px(240)).max_w(kit::px(560));
    for (const auto& entry : entries_) {
      kit::Element words = kit::div().flex_col();
      words.child(kit::text(entry.label).text_size(13).whitespace_nowrap());
      if (!entry.breadcrumb.empty())
        words.child(kit::text(entry.breadcrumb).text_size(11).whitespace_nowrap());
      list.child(kit::div().px(kit::px(8)).py(kit::px(3)).child(std::move(words)));
    }
    return kit::div().size_full().child(std::move(list));
  }

 private:
  std::vector<Entry> entries_;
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

// The bare request on a thread of its own: a query handed over wakes it; the entries it makes
// of the hits go back to the caller, who waits for them.
class BareSearcher {
 public:
  struct Answer {
    std::vector<BareMenu::Entry> entries;
    std::string error;
  };
  explicit BareSearcher(const std::string& url)
      : client_(*ApiClient::create(url)), thread_([this] { serve(); }) {}
  ~BareSearcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    asked_.notify_one();
    thread_.join();
  }
  Answer search(std::string query) {
    std::unique_lock lock(mutex_);
    query_ = std::move(query);
    asked_.notify_one();
    answered_.wait(lock, [&] { return answer_.has_value(); });
    return *std::exchange(answer_, std::nullopt);
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_.wait(lock, [&] { return query_ || stopping_; });
      if (!query_) return;
      const std::string query = *std::exchange(query_, std::nullopt);
      lock.unlock();
      Answer answer;
      auto hits = client_.search_with_breadcrumb(query, "smart", 50);
      if (!hits) answer.error = hits.error();
      for (const auto& hit : hits ? *hits : std::span<const ulvane::api::SearchResultItem>{}) {
        if (answer.entries.size() == kMenuRows) break;
        BareMenu::Entry entry{hit.content.substr(0, 80), {}};
        if (hit.breadcrumb)
          for (const auto& crumb : *hit.breadcrumb)
            entry.breadcrumb.append(entry.breadcrumb.empty() ? "" : " > ").append(crumb.content);
        answer.entries.push_back(std::move(entry));
      }
      lock.lock();
      answer_ = std::move(answer);
      answered_.notify_one();
    }
  }

  ApiClient client_;
  std::mutex mutex_;
  std::condition_variable asked_, answered_;
  std::optional<std::string> query_;
  std::optional<Answer> answer_;
  bool stopping_ = false;
  std::thread thread_;
};

double frame_p99 = 0;

void BM_TypedWordsToMenuVsBareSearch(benchmark::State& state) {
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
  BareSearcher bare_searcher(fixture().url);
  auto bare_win = t.open_window<BareMenu>([&](kit::Window&, kit::App& app) {
    return app.new_entity<BareMenu>([](kit::Context<BareMenu>&) { return BareMenu(); });
  });
  auto bare_view = *bare_win.root(t.app());
  t.draw(bare_win);

  std::vector<double> frame, measured, baseline, request;
  std::size_t keys = 0, menus = 0;
  for (auto _ : state) {
    for (std::string_view word : kWords) {
      t.app().update(view, [&](EditorView& v, kit::Context<EditorView>& cx) {
        v.hide_completions(cx);
        v.editor().set_text("note about ");
        v.editor().move_to_end(false);
      });
      t.draw(win);
      for (std::size_t n = 1; n <= word.size(); ++n) {
        const std::string query(word.substr(0, n));
        // The three take turns at going first, so that none always finds the server's caches
        // warmed by another for the same query.
        auto bare_search = [&] {
          const auto start = std::chrono::steady_clock::now();
          auto answer = bare_searcher.search(query);
          if (!answer.error.empty()) return state.SkipWithError(answer.error.c_str());
          t.app().update(bare_view, [&](BareMenu& m, kit::Context<BareMenu>& cx) {
            m.show(std::move(answer.entries), cx);
          });
          t.draw(bare_win);
          baseline.push_back(ms_since(start));
        };
        auto bare_request = [&] {
          const auto start = std::chrono::steady_clock::now();
          auto hits = bare.search_with_breadcrumb(query, "smart", 50);
          request.push_back(ms_since(start));
          if (!hits) state.SkipWithError(hits.error().c_str());
        };
        auto typed_key = [&] {
          auto start = std::chrono::steady_clock::now();
          t.join_background(false);
          t.simulate_text(win, query.substr(n - 1));
          t.draw_if_dirty(win);
          frame.push_back(ms_since(start));
          // The search's answer, and the frame with its menu.
          t.join_background(true);
          t.run_until_parked();
          t.draw_if_dirty(win);
          measured.push_back(ms_since(start));
          const auto& menu = t.app().read(view).completion_menu();
          if (menu && !menu->entries().empty()) ++menus;
        };
        const std::function<void()> turns[] = {typed_key, bare_search, bare_request};
        for (std::size_t i = 0; i < 3; ++i) turns[(keys + i) % 3]();
        ++keys;
      }
    }
  }
  if (menus == 0) state.SkipWithError("the menu stayed empty");
  frame_p99 = percentile(frame, 0.99);
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["keys_with_menu"] = static_cast<double>(menus);
  state.counters["frame_p99_ms"] = frame_p99;
  state.counters["menu_ms"] = percentile(measured, 0.5);
  state.counters["menu_p99_ms"] = percentile(measured, 0.99);
  state.counters["bare_ms"] = percentile(baseline, 0.5);
  state.counters["bare_p99_ms"] = percentile(baseline, 0.99);
  state.counters["ratio"] = percentile(measured, 0.5) / percentile(baseline, 0.5);
  state.counters["request_ms"] = percentile(request, 0.5);
  state.counters["request_ratio"] = percentile(measured, 0.5) / percentile(request, 0.5);
}
BENCHMARK(BM_TypedWordsToMenuVsBareSearch)->Iterations(3)->Unit(benchmark::kMillisecond);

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
  const auto* figures = reporter.find("BM_TypedWordsToMenuVsBareSearch");
  const char* menu =
      "key to frame with the menu's items / bare request on a thread and frame of them (medians)";
  const char* frame = "key to frame with completions, 99th percentile";
  if (figures && figures->counters.count("ratio")) {
    targets.at_most(menu, figures->counters.at("ratio"), 1.3);
    std::cout << fmt::format(
        "key to frame with the menu's items / bare request alone on the main thread (medians): "
        "{:.2f}x\n",
        figures->counters.at("request_ratio"));
    targets.at_most(frame, frame_p99, 16, " ms");
  } else {
    targets.not_measured(menu);
    targets.not_measured(frame);
  }
  return targets.exit_code();
}
