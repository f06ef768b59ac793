// The system-wide mouse path on a private Xvfb: from an XTest button release to the gesture
// on the bus, against a plain round trip to the same X server (the baseline), and the CPU
// the idle listener takes.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "src/api/event_channel.hpp"
#include "src/app/events/mouse_listener.hpp"
#include "tests/platform/xvfb.hpp"

namespace {

using namespace ulvane;
using Clock = std::chrono::steady_clock;

struct Setup {
  testing::Xvfb xvfb;
  app::events::EventBus bus;
  app::events::MouseReceiver rx = bus.subscribe_mouse();
  std::unique_ptr<app::events::MouseListener> listener;
  Display* input = nullptr;

  bool start() {
    if (!xvfb.ready()) return false;
    auto [ready_tx, ready] = api::make_channel<bool>();
    app::events::MouseListener::Options options;
    options.display = xvfb.display();
    options.bus = &bus;
    options.on_ready = [&ready_tx] { ready_tx.send(true); };
    listener = app::events::MouseListener::start(options);
    if (!ready.recv_for(std::chrono::seconds(20))) return false;
    listener->is_running();
    input = XOpenDisplay(xvfb.display().c_str());
    return input != nullptr;
  }
  ~Setup() {
    listener.reset();
    if (input) XCloseDisplay(input);
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Timed from the flush of the last release to the
// DoubleClick taken off the bus.
void BM_ReleaseToGesture(benchmark::State& state) {
  Setup s;
  if (!s.start()) {
    state.SkipWithError("Xvfb or the listener did not start");
    return;
  }
  std::vector<double> micros;
  XTestFakeMotionEvent(s.input, 0, 300, 400, CurrentTime);
  // Clicks at one spot within the double-click time: from the second on, each release
  // completes a double click.
  XTestFakeButtonEvent(s.input, 1, True, CurrentTime);
  XTestFakeButtonEvent(s.input, 1, False, CurrentTime);
  XSync(s.input, False);
  for (auto _ : state) {
    XTestFakeButtonEvent(s.input, 1, True, CurrentTime);
    XSync(s.input, False);
    auto start = Clock::now();
    XTestFakeButtonEvent(s.input, 1, False, CurrentTime);
    XFlush(s.input);
    for (;;) {
      auto got = s.rx.recv_for(std::chrono::seconds(5));
      auto* e = std::get_if<app::events::MouseEvent>(&got);
      if (!e) {
        state.SkipWithError("no gesture");
        return;
      }
      if (e->kind == app::events::MouseEventKind::DoubleClick) break;
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    while (!std::holds_alternative<app::events::Empty>(s.rx.try_recv())) {
    }
  }
  if (!micros.empty()) {
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
  }
}
BENCHMARK(BM_ReleaseToGesture)->UseManualTime()->Iterations(300);

// Baseline: one request answered by the same server.
void BM_XRoundTrip(benchmark::State& state) {
  testing::Xvfb xvfb;
  Display* d = xvfb.ready() ? XOpenDisplay(xvfb.display().c_str()) : nullptr;
  if (!d) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    XSync(d, False);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  state.counters["p50_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  XCloseDisplay(d);
}
BENCHMARK(BM_XRoundTrip)->UseManualTime()->Iterations(300);

// CPU of this process over two seconds with the listener recording and no input at all.
void BM_IdleListenerCpu(benchmark::State& state) {
  Setup s;
  if (!s.start()) {
    state.SkipWithError("Xvfb or the listener did not start");
    return;
  }
  for (auto _ : state) {
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    auto wall0 = Clock::now();
    // Nothing happens on purpose: this is the idle period being measured.
    (void)s.rx.recv_for(std::chrono::seconds(2));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_IdleListenerCpu)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
