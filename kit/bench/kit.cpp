// Frame cost of a virtualised list as the item count grows, and key dispatch through a large
// key map. Ratios against the smallest size are printed after the run: a flat ratio means the
// frame costs what the visible rows cost, whatever the list holds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/headless/test_app.hpp"
#include "kit/list.hpp"

namespace {

using namespace kit;

struct Rows {
  std::shared_ptr<ListState> state;
  Element render(Window&, Context<Rows>&) {
    return div().size_full().child(
        list(state, [](size_t ix, Window&, App&) {
          Element row = div().id("row").flex_row().w_full().text_size(14).relative();
          for (size_t d = 0; d < ix % 3; ++d)
            row.child(div().w(px(24)).shrink_0().child(div().w(px(1)).h_full().ml(px(12))));
          row.child(div()
                        .flex_1()
                        .min_w(px(0))
                        .p(rems(0.25f))
                        .border(1, transparent_black())
                        .child(text("Row " + std::to_string(ix) + " with a little text")));
          row.on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window&, App&) {});
          return row;
        }).size_full());
  }
};

void BM_ListFrame(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  TestApp t;
  auto win = t.open_window<Rows>([n](Window&, App& app) {
    return app.new_entity<Rows>([n](Context<Rows>&) {
      return Rows{std::make_shared<ListState>(n, ListAlignment::Top, 600)};
    });
  });
  auto rows = *win.root(t.app());
  // Scroll to the middle so both overdraw regions are built.
  t.app().read(rows).state->scroll_to({n / 2, 0});
  Window& w = t.window(win);
  float y = 10;
  for (auto _ : state) {
    t.app().update(rows, [](Rows&, Context<Rows>& cx) { cx.notify(); });
    w.draw();
    y = y > 500 ? 10 : y + 37;
    w.handle_input(MouseMoveEvent{{100, y}, std::nullopt, {}});
  }
  state.counters["elements"] = static_cast<double>(w.last_frame().paint_order.size());
}
BENCHMARK(BM_ListFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

struct Act : ActionOf<Act> {
  static constexpr std::string_view action_name = "bench::Act";
  explicit Act(int i = 0) : id(i) {}
  int id;
  bool operator==(const Act&) const = default;
};

struct Nested {
  FocusHandle focus = FocusHandle::create();
  int hits = 0;
  Element render(Window&, Context<Nested>& cx) {
    Element inner = div().track_focus(focus).key_context("Ctx7 mode=single_line");
    for (int depth = 6; depth >= 0; --depth)
      inner = div().key_context("Ctx" + std::to_string(depth)).child(inner);
    inner.on_action<Act>(
        cx.listener<Act>([](Nested& n, const Act&, Window&, Context<Nested>&) { ++n.hits; }));
    return inner.size_full();
  }
};

void BM_KeyDispatch(benchmark::State& state) {
  TestApp t;
  std::vector<KeyBinding> bindings;
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  const char* mods[] = {"", "ctrl-", "cmd-", "alt-", "shift-", "cmd-shift-"};
  for (int i = 0; i < 500; ++i) {
    std::string keys = std::string(mods[i % 6]) + letters[(i / 6) % 26];
    if (i % 7 == 0) keys = std::string(1, letters[i % 26]) + " " + letters[(i / 26) % 26];
    std::string context = "Ctx" + std::to_string(i % 8);
    if (i % 5 == 0) context += " && !Other";
    if (i % 11 == 0) context = "Ctx2 > Ctx" + std::to_string(3 + i % 5) + " && mode == single_line";
    bindings.emplace_back(keys, Act(i), context);
  }
  t.app().bind_keys(std::move(bindings));
  auto win = t.open_window<Nested>([](Window&, App& app) {
    return app.new_entity<Nested>([](Context<Nested>&) { return Nested{}; });
  });
  auto nested = *win.root(t.app());
  (void)win.update(t.app(), [&](Window& w, App& app) { app.read(nested).focus.focus(w); });
  t.draw(win);
  Window& w = t.window(win);
  Keystroke ks = *Keystroke::parse("cmd-k");
  for (auto _ : state) w.handle_input(KeyDownEvent{ks, false});
  if (t.app().read(nested).hits == 0) state.SkipWithError("the keystroke reached no action");
}
BENCHMARK(BM_KeyDispatch)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto base = times_.find("BM_ListFrame/1000");
    if (base == times_.end()) return;
    for (const char* n : {"BM_ListFrame/10000", "BM_ListFrame/100000"}) {
      auto it = times_.find(n);
      if (it != times_.end())
        std::printf("%s / BM_ListFrame/1000: %.2f (flat is 1.00)\n", n, it->second / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
