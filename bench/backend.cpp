// The client cell cache against the API calls underneath it, on the real server in-process:
//
// load: a page of 10,000 cells (a root, 100 sections of 99 cells) read into an empty cache as
//       a view does it (the page's tree loaded, then every cell read as the view walks it),
//       against the least a program must do to have those cells: one tree request for the
//       root through the bare API client;
// move: a cell moved after its last sibling through the cache, against the bare API move.
//
// After the table the two time ratios are printed with their targets; the exit status is
// non-zero when one is missed.

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/bench_server.hpp"
#include "bench/targets.hpp"
#include "server/src/http/server.hpp"
#include "src/api/client.hpp"
#include "src/backend/cell_manager.hpp"

namespace {

using ulvane::api::ApiClient;
using ulvane::api::CellRecord;
using ulvane::api::CellType;
using ulvane::api::Uuid;
using ulvane::backend::CellManager;
using ulvane::backend::MovePosition;

constexpr int kSections = 100;
constexpr int kPerSection = 99;
constexpr int kSiblings = 100;  // children of the parent the moves happen in

CellRecord markdown(std::string content, std::optional<Uuid> parent, std::optional<Uuid> previous) {
  CellRecord cell;
  cell.id = Uuid::generate_v4();
  cell.type = CellType::markdown();
  cell.content = std::move(content);
  cell.parent_id = parent;
  cell.previous_sibling_id = previous;
  return cell;
}

struct Fixture {
  std::string url;
  Uuid page_root;
  std::size_t page_cells = 0;
  Uuid move_parent;

  Fixture() {
    url = ulv_bench::start_bench_server();
    auto client = *ApiClient::create(url);
    auto save = [&](const std::vector<CellRecord>& cells) {
      auto saved = client.save_cell_records(cells);
      if (!saved) throw std::runtime_error(saved.error());
    };

    CellRecord root = markdown("A page", std::nullopt, std::nullopt);
    page_root = root.id;
    save({root});
    page_cells = 1;
    std::optional<Uuid> previous_section;
    for (int s = 0; s < kSections; ++s) {
      std::vector<CellRecord> batch;
      CellRecord section = markdown(fmt::format("## Section {}", s), root.id, previous_section);
      previous_section = section.id;
      batch.push_back(section);
      std::optional<Uuid> previous;
      for (int i = 0; i < kPerSection; ++i) {
        batch.push_back(markdown(
            fmt::format("A note of ordinary length, number {} of section {}, with **bold** text", i,
                        s),
            section.id, previous));
        previous = batch.back().id;
      }
      save(batch);
      page_cells += batch.size();
    }

    CellRecord parent = markdown("moves", std::nullopt, std::nullopt);
    move_parent = parent.id;
    std::vector<CellRecord> batch{parent};
    std::optional<Uuid> previous;
    for (int i = 0; i < kSiblings; ++i) {
      batch.push_back(markdown(fmt::format("sibling {}", i), parent.id, previous));
      previous = batch.back().id;
    }
    save(batch);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CacheLoadPage(benchmark::State& state) {
  auto client = *ApiClient::create(fixture().url);
  std::size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = std::make_unique<CellManager>();
    manager->set_api_client(client);
    state.ResumeTiming();
    loaded = 0;
    manager->load_trees({fixture().page_root});
    std::vector<Uuid> stack{fixture().page_root};
    while (!stack.empty()) {
      Uuid id = stack.back();
      stack.pop_back();
      auto node = manager->get_cell(id);
      if (!node) {
        state.SkipWithError("get_cell failed");
        return;
      }
      ++loaded;
      auto children = (*node)->lock()->get_children();
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    state.PauseTiming();
    manager.reset();
    state.ResumeTiming();
  }
  if (loaded != fixture().page_cells) state.SkipWithError("not every cell was loaded");
  state.counters["cells"] = static_cast<double>(loaded);
}

// The page's cells in one request, and nothing else.
void BM_BareTreeRequest(benchmark::State& state) {
  auto client = *ApiClient::create(fixture().url);
  std::size_t loaded = 0;
  for (auto _ : state) {
    auto tree = client.get_tree(fixture().page_root);
    if (!tree) {
      state.SkipWithError(tree.error().c_str());
      return;
    }
    loaded = tree->size();
    benchmark::DoNotOptimize(tree);
  }
  if (loaded != fixture().page_cells) state.SkipWithError("not every cell was read");
  state.counters["cells"] = static_cast<double>(loaded);
}

// Each iteration moves the first child after the last one, so the parent's order rotates.
void BM_CacheMove(benchmark::State& state) {
  auto client = *ApiClient::create(fixture().url);
  CellManager manager;
  manager.set_api_client(client);
  auto children = client.find_children(fixture().move_parent);
  if (!children) {
    state.SkipWithError("find_children failed");
    return;
  }
  std::deque<Uuid> order(children->begin(), children->end());
  // As a view has them: the parent and its children.
  if (!manager.get_cell(fixture().move_parent)) {
    state.SkipWithError("get_cell failed");
    return;
  }
  for (const auto& id : order) {
    if (!manager.get_cell(id)) {
      state.SkipWithError("get_cell failed");
      return;
    }
  }
  for (auto _ : state) {
    Uuid first = order.front();
    auto moved =
        manager.move_cell_to_position(first, MovePosition{MovePosition::Kind::After, order.back()});
    if (!moved) {
      state.SkipWithError(moved.error().c_str());
      return;
    }
    order.pop_front();
    order.push_back(first);
  }
  auto cached = manager.cached(fixture().move_parent);
  auto server = client.find_children(fixture().move_parent);
  if (!server || !cached || (*cached)->lock()->get_children() != *server)
    state.SkipWithError("the cache lost the order");
}

void BM_BareMove(benchmark::State& state) {
  auto client = *ApiClient::create(fixture().url);
  auto children = client.find_children(fixture().move_parent);
  if (!children) {
    state.SkipWithError("find_children failed");
    return;
  }
  std::deque<Uuid> order(children->begin(), children->end());
  for (auto _ : state) {
    Uuid first = order.front();
    auto moved = client.move_cell(first, fixture().move_parent, order.back());
    if (!moved) {
      state.SkipWithError(moved.error().c_str());
      return;
    }
    order.pop_front();
    order.push_back(first);
  }
}

BENCHMARK(BM_BareTreeRequest)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheLoadPage)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareMove)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CacheMove)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The server logs every move at info, which the desktop's default filter never shows; the
  // cache writes nothing above debug on these paths.
  spdlog::set_level(spdlog::level::warn);
  fixture();
  std::cout << "page: " << fixture().page_cells << " cells" << std::endl;
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ulv_bench::Targets targets;
  targets.time_ratio_at_most(reporter, "BM_CacheLoadPage", "BM_BareTreeRequest",
                             "page load through the cache / one bare tree request", 1.3);
  targets.time_ratio_at_most(reporter, "BM_CacheMove", "BM_BareMove",
                             "move through the cache / bare API move", 1.5);
  return targets.exit_code();
}
