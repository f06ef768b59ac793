// Icons named by asset path, drawn in a real window from the source the application installs.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

// A 24-unit icon whose ink is the middle square (6..18): a 48 px box shows it at 12..36.
constexpr const char* kSquare =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
    "<rect x=\"6\" y=\"6\" width=\"12\" height=\"12\" fill=\"black\"/></svg>";

struct Icons {
  Hsla tint = rgb(0xff0000);
  Element render(Window&, Context<Icons>&) {
    auto icon = [&](const char* path, float left) {
      return svg(path).absolute().left(px(left)).top(px(20)).size(px(48)).text_color(tint);
    };
    return div()
        .size_full()
        .bg(rgb(0xffffff))
        .child(icon("icons/square.svg", 20))
        .child(icon("icons/missing.svg", 100))
        .child(icon("icons/broken.svg", 170));
  }
};

class AssetIcons : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    spdlog::default_logger()->sinks().push_back(log_);
  }
  void TearDown() override {
    if (platform_) platform().set_asset_source(nullptr);
    if (log_) {
      auto& sinks = spdlog::default_logger()->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
    }
    GtkTest::TearDown();
  }
  size_t logged(std::string_view what) {
    auto lines = log_->last_formatted();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(what) != line.npos; });
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

TEST_F(AssetIcons, DrawTheirInkInTheTintAndUnknownOrBrokenOnesDrawNothingLoggedOnce) {
  const std::map<std::string, std::string, std::less<>> assets = {
      {"icons/square.svg", kSquare}, {"icons/broken.svg", "<svg width=\"24\" height=\"24\"><rect"}};
  platform().set_asset_source([assets](std::string_view path) -> std::optional<std::string> {
    auto it = assets.find(path);
    if (it == assets.end()) return std::nullopt;
    return it->second;
  });

  WindowOptions o;
  o.bounds = Bounds{{100, 100}, {240, 100}};
  auto h = app().open_window<Icons>(o, [](Window&, App& a) {
    return a.new_entity<Icons>([](Context<Icons>&) { return Icons{}; });
  });
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(wait_painted(*h));

  auto check = [&](Rgb tint, const std::string& name) {
    GdkPixbuf* shot = screenshot(*h, name);
    ASSERT_TRUE(shot);
    auto is_tint = [&](Rgb c) { return near(c, tint); };
    auto inked = [](Rgb c) { return c.r < 250 || c.g < 250 || c.b < 250; };
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    // The square fills with the tint; edges may blend, so a pixel's margin is left around it.
    EXPECT_GE(count_pixels(shot, 33, 33, 22, 22, is_tint), 22 * 22);
    EXPECT_EQ(count_pixels(shot, 0, 0, width, height, is_tint), count_pixels(shot, 31, 31, 26, 26, is_tint));
    // Around the ink inside the icon's box, and the two icons with nothing to draw: white.
    EXPECT_EQ(count_pixels(shot, 20, 20, 48, 10, inked), 0);
    EXPECT_EQ(count_pixels(shot, 20, 58, 48, 10, inked), 0);
    EXPECT_EQ(count_pixels(shot, 70, 0, width - 70, height, inked), 0);
    g_object_unref(shot);
  };
  check({255, 0, 0}, "asset_icons");
  const uint64_t loads = platform().image_loads();

  // Repainted in another tint: the cached pixels are masked again, nothing is decoded or
  // logged again.
  app().update(*h->root(app()), [](Icons& v, Context<Icons>& cx) {
    v.tint = rgb(0x0000ff);
    cx.notify();
  });
  ASSERT_TRUE(wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(*h, "asset_icons_retinted");
        const bool blue = shot && near(pixel(shot, 44, 44), {0, 0, 255});
        if (shot) g_object_unref(shot);
        return blue;
      },
      "the icon repainted in the new tint"));
  check({0, 0, 255}, "asset_icons_retinted");
  EXPECT_EQ(platform().image_loads(), loads);
  EXPECT_EQ(logged("icons/missing.svg"), 1u);
  EXPECT_EQ(logged("icons/broken.svg"), 1u);
}

}  // namespace
}  // namespace kit::gtk_test
