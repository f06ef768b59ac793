// Frame cost of a virtualised list as the item count grows (plain and with a focused item),
// of nested auto-height columns as they deepen, of one notified row against a whole window,
// and key dispatch through a large key map. Ratios are printed after the run; a ratio over
// its target prints OVER TARGET and the program exits non-zero.
#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "kit/bench/timing_reporter.hpp"
#include "kit/headless/test_app.hpp"
#include "kit/list.hpp"
#include "kit/markdown/markdown.hpp"
#include "kit/syntax/syntax.hpp"
#include "kit/text/buffer.hpp"

namespace {

using namespace kit;

// The view that BM_ListFrame and BM_FocusedListFrame draw. The list state sits behind a shared
// pointer, so a benchmark can read the entity and scroll or splice the same state that render
// hands to the list.
struct Rows {
  std::shared_ptr<ListState> state;
  Element render(Window&, Context<Rows>&) {
    return div().size_full().child(
        list(state, [](size_t ix, Window&, App&) {
          Element row =
              div().id("row-" + std::to_string(ix)).flex_row().w_full().text_size(14).relative();
          // Indent guides go 0, 1, 2 and start over, so row 7 gets 7 % 3 = 1 guide and
          // neighbouring rows differ in element count.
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

WindowHandle<Rows> open_rows(TestApp& t, size_t n) {
  return t.open_window<Rows>([n](Window&, App& app) {
    return app.new_entity<Rows>([n](Context<Rows>&) {
      return Rows{std::make_shared<ListState>(n, ListAlignment::Top, 600)};
    });
  });
}

void BM_ListFrame(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  TestApp t;
  auto win = open_rows(t, n);
  auto rows = *win.root(t.app());
  // Scroll to the middle so both overdraw regions are built.
  t.app().read(rows).state->scroll_to({n / 2, 0});
  Window& w = t.window(win);
  float y = 10;
  for (auto _ : state) {
    // The update changes nothing and only notifies, which makes the view render again in the draw
    // that follows.
    t.app().update(rows, [](Rows&, Context<Rows>& cx) { cx.notify(); });
    w.draw();
    // The pointer moves down 37 pixels a frame from 10 and wraps after passing 500: 47, 84, up to
    // 528, then 10 again, a cycle of 15 positions.
    y = y > 500 ? 10 : y + 37;
    w.handle_input(MouseMoveEvent{{100, y}, std::nullopt, {}});
  }
  state.counters["elements"] = static_cast<double>(w.last_frame().paint_order.size());
}
// The argument becomes part of the run's name, as in BM_ListFrame/1000, and RatioReporter looks
// the time up by that name.
BENCHMARK(BM_ListFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One text leaf under `depth` auto-height columns, laid out afresh every frame.
struct Columns {
  int depth;
  Element render(Window&, Context<Columns>&) {
    Element inner = text("leaf under nested columns");
    for (int d = 0; d < depth; ++d) inner = div().flex_col().p(px(1)).child(inner);
    return div().size_full().child(inner);
  }
};

void BM_NestedColumns(benchmark::State& state) {
  int depth = static_cast<int>(state.range(0));
  TestApp t;
  auto win = t.open_window<Columns>([depth](Window&, App& app) {
    return app.new_entity<Columns>([depth](Context<Columns>&) { return Columns{depth}; });
  });
  Window& w = t.window(win);
  for (auto _ : state) {
    // No entity notifies here, so refresh is what makes each draw render and lay out the columns
    // again.
    w.refresh();
    w.draw();
  }
}
BENCHMARK(BM_NestedColumns)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

// The list of BM_ListFrame with one item holding the focus, out of view.
void BM_FocusedListFrame(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  TestApp t;
  auto win = open_rows(t, n);
  auto rows = *win.root(t.app());
  auto& list = *t.app().read(rows).state;
  FocusHandle focus = FocusHandle::create();
  // With n = 1000 this gives item 250 the focus handle while the next line scrolls to item 500.
  // One item is replaced by one handle, so the list keeps its length.
  list.splice_focusable(n / 4, n / 4 + 1, {focus});
  list.scroll_to({n / 2, 0});
  (void)win.update(t.app(), [&](Window& w, App&) { focus.focus(w); });
  Window& w = t.window(win);
  for (auto _ : state) {
    t.app().update(rows, [](Rows&, Context<Rows>& cx) { cx.notify(); });
    w.draw();
  }
  // Guards the meaning of the timing: without bounds for item n / 4, the last frame left the
  // focused item out and the run is reported as an error instead of a time.
  if (!list.bounds_for_item(n / 4)) state.SkipWithError("the focused item was not built");
}
BENCHMARK(BM_FocusedListFrame)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A window of 500 row views: one row notifies, or the whole window renders again.
struct Row {
  std::string label;
  Element render(Window&, Context<Row>&) {
    return div()
        .flex_row()
        .h(px(24))
        .px(px(8))
        .gap(px(4))
        .child(svg("icons/file.svg").size(px(16)))
        .child(text(label).grow())
        .child(text("today").text_role(TextRole::Muted));
  }
};

// Each row is an entity with its own view inside the table, which is what lets one row be notified
// apart from the rest.
struct Table {
  std::vector<Entity<Row>> rows;
  Element render(Window&, Context<Table>&) {
    Element root = div().id("table").size_full().overflow_y_scroll();
    for (auto& r : rows) root.child(view(r));
    return root;
  }
};

WindowHandle<Table> open_table(TestApp& t) {
  return t.open_window<Table>([](Window&, App& app) {
    return app.new_entity<Table>([](Context<Table>& cx) {
      Table table;
      // The rows are created once with the table and kept in it, so a render makes new elements
      // but reuses the same 500 entities.
      for (int i = 0; i < 500; ++i)
        table.rows.push_back(cx.app().new_entity<Row>(
            [i](Context<Row>&) { return Row{"Row " + std::to_string(i)}; }));
      return table;
    });
  });
}

void BM_RenderOneNotifiedRow(benchmark::State& state) {
  TestApp t;
  auto win = open_table(t);
  auto row = t.app().read(*win.root(t.app())).rows[250];
  Window& w = t.window(win);
  for (auto _ : state) {
    t.app().update(row, [](Row&, Context<Row>& cx) { cx.notify(); });
    w.draw();
  }
  if (w.views_rendered() != 1) state.SkipWithError("more than the notified row rendered");
}
BENCHMARK(BM_RenderOneNotifiedRow)->Unit(benchmark::kMicrosecond);

void BM_RenderWholeWindow(benchmark::State& state) {
  TestApp t;
  auto win = open_table(t);
  Window& w = t.window(win);
  for (auto _ : state) {
    w.refresh();
    w.draw();
  }
}
BENCHMARK(BM_RenderWholeWindow)->Unit(benchmark::kMicrosecond);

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
    // Counts down so that Ctx0 ends up outermost and the focused Ctx7 innermost, eight nested
    // contexts in all.
    for (int depth = 6; depth >= 0; --depth)
      inner = div().key_context("Ctx" + std::to_string(depth)).child(inner);
    // inner is now the outermost element, so an action sent to the focused one has to climb
    // through all the contexts before it is counted.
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
    // The modifier changes with every i and the letter every six: 62 gives 62 % 6 = 2 and 62 / 6 =
    // 10, which is cmd-k.
    std::string keys = std::string(mods[i % 6]) + letters[(i / 6) % 26];
    // Every seventh binding becomes a sequence of two plain keys instead: 28 gives c then b.
    if (i % 7 == 0) keys = std::string(1, letters[i % 26]) + " " + letters[(i / 26) % 26];
    std::string context = "Ctx" + std::to_string(i % 8);
    if (i % 5 == 0) context += " && !Other";
    // Replaces the context built above, so the !Other part is lost too. 374 gives 3 + 374 % 5 = 7,
    // a child context that Nested sets together with mode=single_line.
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
  // Parsed once, outside the timing. Bindings 62, 218 and 374 are cmd-k, under Ctx6, Ctx2 and Ctx2
  // > Ctx7, so dispatch has several candidates to weigh.
  Keystroke ks = *Keystroke::parse("cmd-k");
  for (auto _ : state) w.handle_input(KeyDownEvent{ks, false});
  if (t.app().read(nested).hits == 0) state.SkipWithError("the keystroke reached no action");
}
BENCHMARK(BM_KeyDispatch)->Unit(benchmark::kMicrosecond);

// One typed character in the middle of a Markdown buffer of N lines, through to the highlight
// spans of the screen around it: buffer edit, incremental reparse, highlight query.
void BM_KeystrokeToHighlights(benchmark::State& state) {
  auto lines = static_cast<size_t>(state.range(0));
  std::string text;
  for (size_t i = 0; i < lines; ++i)
    text += i % 10 == 0 ? "# Heading " + std::to_string(i) + "\n"
                        : "Some *emphasis*, `code` and a [link](http://x.y) here.\n";
  textbuf::Buffer buffer(text);
  syntax::SyntaxTree tree(syntax::builtin_registry(), "markdown");
  tree.parse(buffer.text());
  // Both sizes put the middle on a heading: with 1000 lines, row 500 is "# Heading 500" and the
  // edit falls between Hea and ding.
  size_t at = buffer.point_to_offset({static_cast<uint32_t>(lines / 2), 5});
  bool insert = true;
  size_t spans = 0;
  for (auto _ : state) {
    textbuf::Point p = buffer.offset_to_point(at);
    // Odd passes insert an x and even ones take it out again, so the text grows by at most one
    // byte however long the run is.
    textbuf::Edit e{at, insert ? "" : "x", insert ? "x" : ""};
    buffer.edit({at, at + e.old_text.size()}, e.new_text);
    // Comes after the buffer edit because the tree is given the text as it stands after the
    // change.
    tree.edit(e, p, buffer.text());
    // Rows are unsigned, so the test keeps the subtraction from wrapping near the top; row 500
    // gives rows 480 up to the start of 520.
    size_t from = buffer.point_to_offset({p.row > 20 ? p.row - 20 : 0, 0});
    size_t to = buffer.point_to_offset({p.row + 20, 0});
    spans += tree.highlights(buffer.text(), {from, to}).size();
    insert = !insert;
  }
  benchmark::DoNotOptimize(spans);
}
BENCHMARK(BM_KeystrokeToHighlights)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A page of 200 cells rendered into styled runs, against cmark's own parse of the same text.
std::vector<std::string> page_cells() {
  std::vector<std::string> cells;
  for (int i = 0; i < 200; ++i)
    cells.push_back(i % 20 == 0 ? "## Section " + std::to_string(i)
                                : "A cell with **strong**, *emphasis*, `code` and a "
                                  "[link](http://example.org/" +
                                      std::to_string(i) + ").");
  return cells;
}

void BM_MarkdownPageRender(benchmark::State& state) {
  auto cells = page_cells();
  auto registry = syntax::builtin_registry();
  size_t runs = 0;
  for (auto _ : state)
    for (const auto& c : cells) runs += markdown::render(c, registry.get()).runs.size();
  benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_MarkdownPageRender)->Unit(benchmark::kMicrosecond);

void BM_MarkdownPageCmarkParse(benchmark::State& state) {
  auto cells = page_cells();
  // The parsed tree belongs to the caller, so it is freed on the spot; the time covers both parse
  // and free.
  for (auto _ : state)
    for (const auto& c : cells) cmark_node_free(cmark_parse_document(c.data(), c.size(), 0));
}
BENCHMARK(BM_MarkdownPageCmarkParse)->Unit(benchmark::kMicrosecond);

// Google Benchmark calls Finalize once the runs are done, when times_ holds their times;
// over_target_ then decides the exit status in run_benchmarks.
class RatioReporter : public kit::bench::TimingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Ratio {
      const char* num;
      const char* den;
      double target;  // 0: informational
      const char* note;
    };
    const Ratio ratios[] = {
        {"BM_ListFrame/10000", "BM_ListFrame/1000", 0, "flat is 1.00"},
        {"BM_ListFrame/100000", "BM_ListFrame/1000", 0, "flat is 1.00"},
        {"BM_FocusedListFrame/100000", "BM_FocusedListFrame/1000", 1.5, "flat in N"},
        {"BM_FocusedListFrame/1000000", "BM_FocusedListFrame/1000", 1.5, "flat in N"},
        {"BM_NestedColumns/8", "BM_NestedColumns/4", 2 * 1.5, "linear in depth: 2x deeper"},
        {"BM_NestedColumns/16", "BM_NestedColumns/4", 4 * 1.5, "linear in depth: 4x deeper"},
        {"BM_RenderOneNotifiedRow", "BM_RenderWholeWindow", 0.1, "one row of 500"},
        {"BM_KeystrokeToHighlights/100000", "BM_KeystrokeToHighlights/1000", 3,
         "cost follows the edit, not the buffer"},
        {"BM_MarkdownPageRender", "BM_MarkdownPageCmarkParse", 3, "rendering over cmark's parse"},
    };
    for (auto& r : ratios) {
      auto num = times_.find(r.num), den = times_.find(r.den);
      // The command line can filter benchmarks out; a ratio missing either side is left out and
      // does not count as a miss.
      if (num == times_.end() || den == times_.end()) continue;
      double ratio = num->second / den->second;
      // For depth 8 against 4 the target is 2 * 1.5 = 3: twice the cost is expected and half as
      // much again is tolerated.
      bool over = r.target > 0 && ratio > r.target;
      over_target_ |= over;
      if (r.target > 0)
        std::printf("%s / %s: %.3f (target <= %.2f, %s)%s\n", r.num, r.den, ratio, r.target, r.note,
                    over ? " OVER TARGET" : "");
      else
        std::printf("%s / %s: %.3f (%s)\n", r.num, r.den, ratio, r.note);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return kit::bench::run_benchmarks(argc, argv, reporter);
}
