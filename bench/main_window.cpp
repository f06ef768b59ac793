// The main window's two costs that a user feels:
//
// - Opening a page of 10,000 cells (one root, 99 children of 100 cells each) from the sidebar
//   until its first frame is drawn, in a fresh window over the real cell manager and server,
//   against the least a program must do to have those cells: the tree of the root read and
//   decoded through the bare API client as the cell manager reads a large tree (the root,
//   then its children's trees side by side), with no cache and no view (target: at most 1.5x,
//   and under 150 ms). The clock stops when the frame is drawn: what the window reads later
//   on the background pool (the status bar's figures of the selected cell) comes in a frame
//   of its own, and is over before the bare reads start, so it slows neither side.
// - A frame of the sidebar with 5,000 pages in 500 folders, all expanded, scrolled by a row
//   and with the selection moved (target: 99th percentile under 16 ms).

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/page_records.hpp"
#include "bench/paired.hpp"
#include "bench/targets.hpp"
#include "kit/headless/test_app.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/http/server.hpp"
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace {

using ulv_bench::median;

using base::Uuid;
using namespace ulvane::ui::main_window;
namespace queries = ulv_server::queries;

ulv_server::db::Connection connect(const std::filesystem::path& path) {
  auto conn = ulv_server::db::Connection::open(path.string());
  if (!conn || !queries::init_database(*conn)) throw std::runtime_error("cannot open database");
  return std::move(*conn);
}

constexpr const char* kCellText = "a cell of ordinary length";

// A page whose one root holds 10,000 cells: 99 children of 100 cells each, saved through the
// API.
struct BigPage {
  std::string url;
  std::filesystem::path db;
  Uuid page;
  std::vector<Uuid> roots;
  std::vector<Uuid> all;

  BigPage() {
    // A server of this program's own, whose file is also the windows' local database.
    std::string dir = (std::filesystem::temp_directory_path() / "ulvane-bench-mw-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    static std::string dir_to_remove = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir_to_remove, ignored);
    });
    db = std::filesystem::path(dir) / "cells.sqlite";
    auto port = ulv_server::http::start_web_server_and_wait(db.string(), 0, std::nullopt);
    if (!port) throw std::runtime_error(port.error());
    url = fmt::format("http://127.0.0.1:{}", port->port);
    auto client = *ulvane::api::ApiClient::create(url);
    all = ulv_bench::save_hundred_by_hundred_page(client, kCellText);
    roots.push_back(all.front());
    auto conn = connect(db);
    page = *queries::create_page(conn, "big", std::nullopt);
    for (const auto& root : roots) (void)queries::add_page_root(conn, page, root);
  }
};

BigPage& big_page() {
  static BigPage page;
  return page;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each turn: a fresh window and cell manager open the page and draw; then the bare reads fetch
// the same cells with a client of its own.
void BM_OpenBigPage(benchmark::State& state) {
  auto& big = big_page();
  auto bare = *ulvane::api::ApiClient::create(big.url);
  std::vector<double> measured, baseline;
  for (auto _ : state) {
    kit::TestApp t;
    ulvane::backend::init_global_cell_manager(t.app());
    ulvane::backend::global_cell_manager(t.app()).set_api_client(
        *ulvane::api::ApiClient::create(big.url));
    auto win = t.open_window<MainWindow>([&](kit::Window& w, kit::App& app) {
      return app.new_entity<MainWindow>(
          [&](kit::Context<MainWindow>& cx) { return MainWindow(big.db, w, cx); });
    });
    auto view = *win.root(t.app());
    // The draw below returns with the frame; the background reads it starts are waited for
    // after the clock stops.
    t.join_background(false);
    auto start = std::chrono::steady_clock::now();
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(view, [&](MainWindow& self, kit::Context<MainWindow>& cx) {
        handle_sidebar_operation(self, sidebar::event::OpenPage{big.page}, w, cx);
      });
    });
    t.draw(win);
    measured.push_back(ms_since(start));
    if (!t.query(win).has_text(kCellText)) {
      state.SkipWithError("the first frame does not show the page's rows");
      break;
    }
    t.app().run_until_parked();

    start = std::chrono::steady_clock::now();
    auto trees = ulvane::backend::CellManager::fetch_trees(t.app().background_pool(), bare,
                                                           {big.roots.front()});
    baseline.push_back(ms_since(start));
    if (!trees.front() || trees.front()->size() != big.all.size()) {
      state.SkipWithError("the bare tree reads did not return the page's cells");
      break;
    }
  }
  state.counters["open_ms"] = median(measured);
  state.counters["bare_ms"] = median(baseline);
  state.counters["ratio"] = median(baseline) > 0 ? median(measured) / median(baseline) : 0;
}
BENCHMARK(BM_OpenBigPage)->Iterations(9)->Unit(benchmark::kMillisecond);

// 500 folders of 10 pages each in a database of its own, every folder expanded.
void BM_SidebarFrame(benchmark::State& state) {
  auto dir =
      std::filesystem::temp_directory_path() / fmt::format("ulvane-bench-sidebar-{}", getpid());
  std::filesystem::create_directories(dir);
  auto path = dir / "cells.sqlite";
  {
    auto conn = connect(path);
    (void)conn.execute_batch("BEGIN");
    nlohmann::ordered_json expanded = nlohmann::ordered_json::array();
    for (int f = 0; f < 500; ++f) {
      auto folder = *queries::create_folder(conn, fmt::format("Folder {}", f), std::nullopt);
      expanded.push_back(folder.to_string());
      for (int p = 0; p < 10; ++p)
        (void)queries::create_page(conn, fmt::format("Page {} of folder {}", p, f), folder);
    }
    (void)conn.execute_batch("COMMIT");
    (void)queries::save_app_data(conn, "sidebar_expanded_folders",
                                 nlohmann::ordered_json{{"folder_ids", expanded}});
  }
  kit::TestApp t;
  auto win = t.open_window<sidebar::FileSidebar>([&](kit::Window&, kit::App& app) {
    return app.new_entity<sidebar::FileSidebar>(
        [&](kit::Context<sidebar::FileSidebar>& cx) { return sidebar::FileSidebar(path, cx); });
  });
  auto bar = *win.root(t.app());
  std::vector<double> frames;
  for (auto _ : state) {
    // The tree scrolls by a row and the selection moves one, as "j" does; then a frame.
    auto start = std::chrono::steady_clock::now();
    t.simulate_scroll(win, {100, 300}, -24);
    t.app().update(bar, [](sidebar::FileSidebar& s, kit::Context<sidebar::FileSidebar>& cx) {
      s.move_sidebar_selection(+1, cx);
    });
    t.draw(win);
    frames.push_back(ms_since(start));
  }
  std::sort(frames.begin(), frames.end());
  state.counters["rows"] = static_cast<double>(
      sidebar::visible_rows(t.app().read(bar).items(), t.app().read(bar).expanded_folders())
          .size());
  state.counters["p99_ms"] = frames.empty() ? 0 : frames[frames.size() * 99 / 100];
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_SidebarFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ulv_bench::RecordingReporter reporter;
  ulv_bench::run_benchmarks(&argc, argv, reporter);
  ulv_bench::Targets targets;
  if (const auto* f = reporter.find("BM_OpenBigPage")) {
    targets.at_most("open 10,000-cell page / bare tree reads", f->counters.at("ratio"), 1.5);
    targets.at_most("open 10,000-cell page to first frame", f->counters.at("open_ms"), 150, " ms");
  } else {
    targets.not_measured("open 10,000-cell page");
  }
  if (const auto* f = reporter.find("BM_SidebarFrame"))
    targets.at_most("sidebar frame, 5,000 pages, p99", f->counters.at("p99_ms"), 16, " ms");
  else
    targets.not_measured("sidebar frame, 5,000 pages, p99");
  return targets.exit_code();
}
