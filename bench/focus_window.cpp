// The focus window's costs over time, on the headless platform and the virtual clock, with a
// window of 40 root cells from a server in-process:
//
// - A frame of the show and hide animations: each 16 ms step changes the background's opacity
//   and the window draws again, so a frame must fit well inside the 16.7 ms of 60 frames per
//   second (target: 99th percentile under 8 ms); its median is set against a frame in which
//   every view of the window renders again (target: at most 1.5x). No step may be dropped: the 2 s fade-out takes exactly 125
//   steps and each paints the eased value of its own instant.
// - The hot-corner watcher while the pointer rests away from every corner: the processor time
//   of one 50 ms poll as a share of one core (target under 0.2%), against a bare 50 ms timer.
//   The headless poll leaves out what the windowed backend adds, reading the pointer and the
//   displays from the X server; that part is measured on an Xvfb of the benchmark's own and
//   added to the figure.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/targets.hpp"
#ifdef ULV_BENCH_X11
#include "kit/gtk/gtk_platform.hpp"
#include "kit/gtk/tests/xvfb.hpp"
#endif
#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/focus_window/manager.hpp"
#include "tests/support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ulvane::ui::focus_window;
using base::Uuid;

const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-bench-focus-window");
  return s;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, std::size_t percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() * percent / 100];
}

// An open focus window in `mode` over 40 saved roots.
struct FocusWindowRig {
  explicit FocusWindowRig(const char* mode) {
    spdlog::set_level(spdlog::level::warn);
    ulvane::backend::init_global_cell_manager(t.app());
    auto& cells = ulvane::backend::global_cell_manager(t.app());
    auto client = *ulvane::api::ApiClient::create(server().url);
    cells.set_api_client(client);
    std::vector<ulvane::api::CellRecord> records;
    std::vector<std::vector<Uuid>> roots;
    for (int i = 0; i < 40; ++i) {
      ulvane::api::CellRecord r;
      r.id = Uuid::generate_v4();
      r.type = ulvane::api::CellType::markdown();
      r.content = fmt::format("Root {} with **some** text to lay out", i);
      records.push_back(r);
      roots.push_back({r.id});
    }
    (void)client.save_cell_records(records);
    (void)cells.save_focus_window_root_paths(roots);
    (void)cells.save_app_data("focus_window_mode", fmt::format("\"{}\"", mode));
    t.platform().set_pointer_position({700, 500});
    manager = install_focus_window_manager(state);
    (void)manager->open_or_focus_window(t.app());
    t.run_until_parked();
    t.draw(*manager->window_handle());
  }
  kit::AnyWindowHandle handle() { return *manager->window_handle(); }
  const CellFocusWindow& view() { return t.app().read(*manager->view()); }

  kit::TestApp t;
  ulvane::app::state::SharedState state{"bench state"};
  std::shared_ptr<FocusWindowManager> manager;
};

// One show and the fade-out after its countdown; a frame is the step's timer and the draw.
void BM_AnimationFrame(benchmark::State& state) {
  FocusWindowRig rig("transparent_with_dodge");
  std::vector<double> frames;
  std::int64_t dropped = 0, steps_total = 0;
  for (auto _ : state) {
    rig.manager->trigger_show_animation(rig.t.app());
    rig.t.draw(rig.handle());
    rig.t.advance(5s);  // the countdown ends and the fade-out paints its first step
    rig.t.draw(rig.handle());
    const auto start = rig.t.app().now();
    int steps = 0;
    while (rig.view().fade.animation_start && steps < 1000) {
      const auto frame_start = std::chrono::steady_clock::now();
      rig.t.advance(kStepInterval);
      rig.t.draw(rig.handle());
      frames.push_back(ms_since(frame_start));
      ++steps;
      const float p = std::chrono::duration<float>(rig.t.app().now() - start).count() / 2.f;
      const float want = p >= 1 ? 0.f : 1 - ease_in_out(p);
      if (std::abs(rig.view().fade.opacity - want) > 1e-4f) ++dropped;
    }
    dropped += std::abs(steps - 125);
    steps_total += steps;
  }
  state.counters["p99_ms"] = percentile(frames, 99);
  state.counters["median_ms"] = percentile(frames, 50);
  state.counters["dropped_steps"] = static_cast<double>(dropped);
  state.counters["steps"] = static_cast<double>(steps_total);
}
BENCHMARK(BM_AnimationFrame)->Iterations(8)->Unit(benchmark::kMillisecond);

// The baseline frame: every view of the same window renders again.
void BM_FullFrame(benchmark::State& state) {
  FocusWindowRig rig("opaque");
  std::vector<double> frames;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.t.window(rig.handle()).refresh();
    rig.t.draw(rig.handle());
    frames.push_back(ms_since(start));
  }
  state.counters["p99_ms"] = percentile(frames, 99);
  state.counters["median_ms"] = percentile(frames, 50);
}
BENCHMARK(BM_FullFrame)->Iterations(1000)->Unit(benchmark::kMillisecond);

// One idle poll of the hot corner: processor time per 50 ms of virtual time.
void BM_HotCornerPoll(benchmark::State& state) {
  FocusWindowRig rig("hot_corner");
  double cpu = 0;
  for (auto _ : state) {
    const double before = thread_cpu_ms();
    rig.t.advance(kHotCornerPoll);
    cpu += thread_cpu_ms() - before;
  }
  const double per_poll = cpu / static_cast<double>(state.iterations());
  state.counters["poll_us"] = per_poll * 1e3;
  state.counters["core_percent"] = per_poll / 50.0 * 100.0;
}
BENCHMARK(BM_HotCornerPoll)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The baseline: a bare repeating 50 ms timer on the same executor.
void BM_BareTimer(benchmark::State& state) {
  kit::TestApp t;
  std::function<void(kit::App&)> again;
  kit::Task task;
  again = [&](kit::App& app) { task = app.timer(kHotCornerPoll, again); };
  task = t.app().timer(kHotCornerPoll, again);
  double cpu = 0;
  for (auto _ : state) {
    const double before = thread_cpu_ms();
    t.advance(kHotCornerPoll);
    cpu += thread_cpu_ms() - before;
  }
  state.counters["poll_us"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_BareTimer)->Iterations(20000)->Unit(benchmark::kMicrosecond);

#ifdef ULV_BENCH_X11
// What a poll asks of the X server: the pointer and the displays, through the GTK backend.
void BM_X11PointerRead(benchmark::State& state) {
  kit::gtk_test::Xvfb xvfb;
  if (!xvfb.start()) {
    state.SkipWithError(xvfb.error().c_str());
    return;
  }
  auto platform = kit::GtkPlatform::create();
  if (!platform) {
    state.SkipWithError(platform.error().c_str());
    return;
  }
  double cpu = 0;
  float sink = 0;
  for (auto _ : state) {
    const double before = thread_cpu_ms();
    const kit::Point p = (*platform)->pointer_position();
    const auto displays = (*platform)->displays();
    cpu += thread_cpu_ms() - before;
    sink += p.x + static_cast<float>(displays.size());
  }
  benchmark::DoNotOptimize(sink);
  state.counters["read_us"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_X11PointerRead)->Iterations(5000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  ulv_bench::RecordingReporter reporter;
  ulv_bench::run_benchmarks(&argc, argv, reporter);
  ulv_bench::Targets targets;
  const auto* anim = reporter.find("BM_AnimationFrame");
  const auto* full = reporter.find("BM_FullFrame");
  if (anim && full) {
    const double p = anim->counters.at("p99_ms");
    targets.at_most("animation frame p99", p, 8, " ms");
    // The step's own executor turn is part of an animation frame, not of the baseline.
    const double full_median = full->counters.at("median_ms");
    targets.at_most("animation frame / full re-render frame (medians)",
                    full_median > 0 ? anim->counters.at("median_ms") / full_median : 0, 1.5);
    targets.at_most("dropped animation steps", anim->counters.at("dropped_steps"), 0, "");
  } else {
    targets.not_measured("animation frames");
  }
  const auto* poll = reporter.find("BM_HotCornerPoll");
  const auto* bare = reporter.find("BM_BareTimer");
  if (poll && bare) {
    double percent = poll->counters.at("core_percent");
    if (const auto* x11 = reporter.find("BM_X11PointerRead")) {
      percent += x11->counters.at("read_us") / 1e3 / 50.0 * 100.0;
      targets.at_most("hot-corner poll with the X server reads, share of a core", percent, 0.2,
                      " %");
    } else {
      targets.at_most("hot-corner poll (headless, no X server), share of a core", percent, 0.2,
                      " %");
    }
    std::printf("hot-corner poll / bare 50 ms timer: %.2fx\n",
                bare->counters.at("poll_us") > 0
                    ? poll->counters.at("poll_us") / bare->counters.at("poll_us")
                    : 0.0);
  } else {
    targets.not_measured("hot-corner poll");
  }
  return targets.exit_code();
}
