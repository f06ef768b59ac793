// A burst of 10,000 change events from 16 concurrent writers, followed to the client cache by
// the shell's event task (reading the changed cells on the pool, taking them in on the main
// thread of a headless App whose loop sleeps until it is woken), against a bare read of the same
// event stream. Both follow the same writes at once. The whole burst takes as long as the
// writers do for both, so what tells them apart is the time after the last write: how much
// longer than the bare reader the cache takes to hold every change (target: at most 16 ms, one
// frame). Also the longest stretch the main thread spent on events without letting the loop
// turn (target: at most 16 ms), and the burst's times from the first write for reference.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/bench_server.hpp"
#include "bench/targets.hpp"
#include "kit/app.hpp"
#include "kit/headless/headless_platform.hpp"
#include "server/src/http/server.hpp"
#include "src/api/client.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/main/sse_event_task.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ulvane::api::Uuid;

constexpr int kWriters = 16;
constexpr int kEvents = 10'000;
constexpr int kCellsPerWriter = 8;

ulvane::api::CellRecord cell_record(const Uuid& id, std::string content) {
  ulvane::api::CellRecord cell;
  cell.id = id;
  cell.content = std::move(content);
  return cell;
}

// Waits until a subscriber delivers, writing application data until it does.
void wait_until_streaming(ulvane::api::ApiClient& client, ulvane::api::EventReceiver& a,
                          ulvane::api::EventReceiver& b) {
  for (int i = 0;; ++i) {
    const std::string key = "bench_probe_" + std::to_string(i);
    if (!client.save_app_data(key, i)) throw std::runtime_error("probe failed");
    bool seen_a = false, seen_b = false;
    for (int j = 0; j < 20 && !(seen_a && seen_b); ++j) {
      auto take = [&](ulvane::api::EventReceiver& r, bool& seen) {
        while (auto e = r.recv_for(std::chrono::milliseconds(seen ? 0 : 10))) {
          auto* d = std::get_if<ulvane::api::AppDataEvent>(&*e);
          if (d && d->key == key) seen = true;
        }
      };
      take(a, seen_a);
      take(b, seen_b);
    }
    if (seen_a && seen_b) return;
  }
}

struct Figures {
  double cache_s = 0, bare_s = 0, cache_lag_ms = 0, bare_lag_ms = 0, stall_ms = 0, step_ms = 0;
  std::uint64_t reads = 0, stale = 0;
  bool consistent = false;
};

Figures run_burst(const std::string& url) {
  auto client = *ulvane::api::ApiClient::create(url);
  std::vector<std::vector<Uuid>> cells(kWriters);
  std::vector<ulvane::api::CellRecord> seed;
  for (auto& own : cells) {
    for (int i = 0; i < kCellsPerWriter; ++i) {
      own.push_back(Uuid::generate_v4());
      seed.push_back(cell_record(own.back(), "start"));
    }
  }
  if (!client.save_cell_records(seed)) throw std::runtime_error("seed failed");

  kit::HeadlessPlatform platform;
  kit::App app(platform);
  ulvane::backend::init_global_cell_manager(app);
  auto& manager = ulvane::backend::global_cell_manager(app);
  manager.set_api_client(client);
  for (auto& own : cells)
    for (auto& id : own) (void)manager.get_cell(id);

  ulvane::app::state::SharedState state("bench state");
  auto for_cache = ulvane::api::start_event_subscriber_with_url(url);
  auto bare = ulvane::api::start_event_subscriber_with_url(url);
  wait_until_streaming(client, for_cache, bare);
  auto stats = ulvane::main::start_sse_event_task(app, state, std::move(for_cache));

  // The bare reader counts the cell events as they arrive.
  std::atomic<Clock::time_point> bare_done{};
  std::thread bare_reader([&] {
    int seen = 0;
    while (seen < kEvents) {
      auto e = bare.recv_for(std::chrono::seconds(30));
      if (!e) return;
      if (std::holds_alternative<ulvane::api::CellEvent>(*e)) ++seen;
    }
    bare_done = Clock::now();
  });

  const auto start = Clock::now();
  std::atomic<int> writers_left{kWriters};
  std::atomic<Clock::time_point> last_write{};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto own_client = client;
      for (int i = 0; i < kEvents / kWriters; ++i) {
        const Uuid& id = cells[w][i % kCellsPerWriter];
        (void)own_client.save_cell_records({cell_record(id, fmt::format("w{} #{}", w, i))});
      }
      if (--writers_left == 0) last_write = Clock::now();
    });
  }

  // The main loop as the App's own runs it, on real time: the virtual clock follows the wall
  // clock, and an idle loop sleeps until work is posted or its next timer falls due (waking at
  // least every 100 ms to look at the time limit).
  const auto origin = platform.virtual_clock().now();
  const std::uint64_t handled_before = stats->events;
  while (stats->events - handled_before < kEvents + 0u) {
    platform.virtual_clock().set(origin +
                                 std::chrono::duration_cast<kit::Duration>(Clock::now() - start));
    if (!app.tick()) {
      const auto limit = app.now() + std::chrono::milliseconds(100);
      const auto next = app.next_tick();
      app.foreground().wait(next ? std::min(*next, limit) : limit);
    }
    if (Clock::now() - start > std::chrono::minutes(5)) break;
  }
  const auto cache_done = Clock::now();
  for (auto& t : writers) t.join();
  bare_reader.join();

  Figures f;
  f.consistent = true;
  for (int w = 0; w < kWriters; ++w) {
    for (int c = 0; c < kCellsPerWriter; ++c) {
      int last = kEvents / kWriters - 1;
      while (last % kCellsPerWriter != c) --last;
      auto node = manager.cached(cells[w][c]);
      if (!node || (*node)->lock()->content() != fmt::format("w{} #{}", w, last))
        f.consistent = false;
    }
  }
  using ms = std::chrono::duration<double, std::milli>;
  f.cache_s = std::chrono::duration<double>(cache_done - start).count();
  f.bare_s = std::chrono::duration<double>(bare_done.load() - start).count();
  f.cache_lag_ms = ms(cache_done - last_write.load()).count();
  f.bare_lag_ms = ms(bare_done.load() - last_write.load()).count();
  f.stall_ms = ms(stats->longest_slice).count();
  f.step_ms = ms(stats->longest_step).count();
  f.reads = stats->reads;
  f.stale = stats->stale;
  return f;
}

Figures figures;

void BM_EventBurst(benchmark::State& st) {
  static const std::string url = ulv_bench::start_bench_server();
  for (auto _ : st) {
    figures = run_burst(url);
    st.SetIterationTime(figures.cache_s);
  }
  st.counters["cache_s"] = figures.cache_s;
  st.counters["bare_s"] = figures.bare_s;
  st.counters["cache_lag_ms"] = figures.cache_lag_ms;
  st.counters["bare_lag_ms"] = figures.bare_lag_ms;
  st.counters["stall_ms"] = figures.stall_ms;
}
BENCHMARK(BM_EventBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The server and the subscriber log every event; that would measure the terminal.
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  ulv_bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ulv_bench::Targets targets;
  if (!reporter.find("BM_EventBurst")) {
    targets.not_measured("event burst to the cache against the bare stream");
  } else {
    std::printf("cache consistent after the burst: %s\n", figures.consistent ? "yes" : "NO");
    std::printf("from the last write: cache %.1f ms, bare stream %.1f ms\n", figures.cache_lag_ms,
                figures.bare_lag_ms);
    std::printf("longest single step on the main thread: %.2f ms\n", figures.step_ms);
    std::printf("cells read for %d events: %llu (%llu read again)\n", kEvents,
                static_cast<unsigned long long>(figures.reads),
                static_cast<unsigned long long>(figures.stale));
    std::printf("from the first write: cache %.2f s, bare stream %.2f s\n", figures.cache_s,
                figures.bare_s);
    targets.at_most("cache behind the bare stream after the last write",
                    figures.cache_lag_ms - figures.bare_lag_ms, 16.0, "ms");
    targets.at_most("longest main-thread stall on events", figures.stall_ms, 16.0, "ms");
    if (!figures.consistent) targets.not_measured("a consistent cache after the burst");
  }
  benchmark::Shutdown();
  return targets.exit_code();
}
