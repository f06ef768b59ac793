// The scene painter against a bare Cairo + Pango paint of the same text: a full-HD frame of 60
// text rows. Needs no display (it paints into an image surface). The ratio is printed after
// the run; over its target prints OVER TARGET and the program exits non-zero.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/bench/timing_reporter.hpp"
#include "kit/gtk/pango_text.hpp"
#include "kit/gtk/scene_painter.hpp"

namespace {

using namespace kit;

// The rows fill the page exactly: 60 rows of 18 pixels make 1080.
constexpr int kWidth = 1920, kHeight = 1080, kRows = 60;
constexpr float kFontSize = 14, kLineHeight = 18;

// The index and its multiple make each row's text distinct (row 2 ends in 15838), so no row can be
// answered with another row's shaping result.
std::vector<std::string> rows() {
  std::vector<std::string> out;
  for (int i = 0; i < kRows; ++i)
    out.push_back("Row " + std::to_string(i) +
                  ": the quick brown fox jumps over the lazy dog — 敏捷的棕色狐狸 " +
                  std::to_string(i * 7919));
  return out;
}

struct Surface {
  // Members are initialised in declaration order, and the context needs the surface, so `surface`
  // must stay declared before `cr`. The destructor releases them in reverse.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// The default of -1 matches no row, since the index starts at 0. Passing 30 lengthens that row's
// text alone and leaves the other rows' text and positions as they were, which keeps two such
// scenes comparable.
Scene text_rows(PangoTextSystem& text, int changed_row = -1) {
  Scene scene;
  QuadPrimitive page;
  page.bounds = {{0, 0}, {kWidth, kHeight}};
  page.background = white();
  scene.primitives.push_back(page);
  ResolvedText style;
  style.font_size = kFontSize;
  // The style takes the line height as a multiple of the font size: 18 / 14 is about 1.29, which
  // times 14 gives the 18 pixels that `y` advances by.
  style.line_height = kLineHeight / kFontSize;
  float y = 0;
  int i = 0;
  for (auto& r : rows()) {
    std::string s = i++ == changed_row ? r + " (edited)" : r;
    TextRun run;
    // A single run styles the whole line; its length is in bytes, not characters, which matters
    // for the Chinese part.
    run.len = s.size();
    run.color = style.color;
    auto line = text.shape_line(s, kFontSize, false, {run});
    scene.primitives.push_back(TextPrimitive{{8, y}, s, style, line->width, line});
    y += kLineHeight;
  }
  return scene;
}

// Rows are shaped before the loop, so only painting is timed. The text system and image cache
// outlive the iterations, so anything they retain from one frame is there for the next.
void BM_ScenePaint(benchmark::State& state) {
  PangoTextSystem text;
  Scene scene = text_rows(text);
  Surface s;
  ImageCache images;
  for (auto _ : state) {
    paint_scene(s.cr, scene, text, images);
    cairo_surface_flush(s.surface);
  }
}
BENCHMARK(BM_ScenePaint)->Unit(benchmark::kMillisecond);

// One row of the frame edited: the damage between the frames, then a paint clipped to it.
void BM_SceneRepaintOneRow(benchmark::State& state) {
  PangoTextSystem text;
  Scene before = text_rows(text), after = text_rows(text, 30);
  Surface s;
  ImageCache images;
  for (auto _ : state) {
    // cairo_clip can only narrow the current clip, so each iteration must save and restore, or
    // later ones would paint inside the leftovers of earlier clips. Computing the damage is inside
    // the loop and counts towards the time.
    cairo_save(s.cr);
    for (auto& b : scene_damage(before, after))
      cairo_rectangle(s.cr, b.origin.x, b.origin.y, b.size.width, b.size.height);
    // The rectangles were added to one path, so the clip is their union rather than their
    // intersection.
    cairo_clip(s.cr);
    paint_scene(s.cr, after, text, images);
    cairo_restore(s.cr);
    cairo_surface_flush(s.surface);
  }
}
BENCHMARK(BM_SceneRepaintOneRow)->Unit(benchmark::kMillisecond);

// The baseline builds and lays out a fresh PangoLayout for every row in every iteration, so text
// layout is part of its time, unlike in BM_ScenePaint.
void BM_BareCairoPango(benchmark::State& state) {
  auto strings = rows();
  Surface s;
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, "Sans");
  // An absolute size is in Pango units per device unit, not points, so 14 * PANGO_SCALE means 14
  // pixels on this surface.
  pango_font_description_set_absolute_size(desc, kFontSize * PANGO_SCALE);
  for (auto _ : state) {
    cairo_set_source_rgb(s.cr, 1, 1, 1);
    cairo_paint(s.cr);
    cairo_set_source_rgb(s.cr, 0.1, 0.1, 0.1);
    double y = 0;
    for (auto& r : strings) {
      PangoLayout* layout = pango_cairo_create_layout(s.cr);
      pango_layout_set_font_description(layout, desc);
      pango_layout_set_text(layout, r.data(), static_cast<int>(r.size()));
      cairo_move_to(s.cr, 8, y);
      pango_cairo_show_layout(s.cr, layout);
      g_object_unref(layout);
      y += kLineHeight;
    }
    cairo_surface_flush(s.surface);
  }
  pango_font_description_free(desc);
}
BENCHMARK(BM_BareCairoPango)->Unit(benchmark::kMillisecond);

class RatioReporter : public kit::bench::TimingReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto kit = times_.find("BM_ScenePaint"), bare = times_.find("BM_BareCairoPango");
    // A run that leaves out either benchmark, for instance through a filter, has no ratio to judge
    // and ends here without a verdict.
    if (kit == times_.end() || bare == times_.end()) return;
    double ratio = kit->second / bare->second;
    // Either limit is enough: 9 ms against a bare 6 ms is a ratio of only 1.5, yet over target
    // because 9 > 8.
    over_target_ = ratio > 2 || kit->second > 8;
    std::printf(
        "BM_ScenePaint / BM_BareCairoPango: %.3f (target <= 2.00); frame %.2f ms (target "
        "< 8)%s\n",
        ratio, kit->second, over_target_ ? " OVER TARGET" : "");
    // Printed for information only; it does not affect `over_target_`.
    if (auto row = times_.find("BM_SceneRepaintOneRow"); row != times_.end())
      std::printf("BM_SceneRepaintOneRow / BM_ScenePaint: %.3f\n", row->second / kit->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return kit::bench::run_benchmarks(argc, argv, reporter);
}
