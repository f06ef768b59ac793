// The program's icons as the windowed painter reads them: from the embedded table, through the
// source start-up installs.
#include <gtest/gtest.h>

#include <cairo.h>

#include "kit/gtk/scene_painter.hpp"
#include "src/languages/assets.hpp"

namespace ulvane {
namespace {

// Pixels with any ink, and all pixels, of a painted ARGB surface.
std::pair<int, int> ink(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int inked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 24) ++inked;
  return {inked, w * h};
}

TEST(EmbeddedIcons, EveryIconInTheTableDrawsSomeInkAtIconSize) {
  // No development folder: only what is compiled into the program.
  languages::EmbeddedAssets table("");
  kit::ImageCache cache;
  cache.set_asset_source(languages::asset_source(table));
  int icons = 0;
  for (const auto& name : table.list("icons")) {
    if (name == "LICENSES") continue;
    ++icons;
    for (int size : {12, 16}) {
      cairo_surface_t* surface = cache.get("icons/" + name, size, size);
      ASSERT_TRUE(surface) << name << " at " << size;
      EXPECT_EQ(cairo_image_surface_get_width(surface), size);
      // Strokes, not a filled box: some of it is ink and some is not.
      auto [inked, all] = ink(surface);
      EXPECT_GT(inked, 0) << name;
      EXPECT_LT(inked, all) << name;
    }
  }
  EXPECT_GE(icons, 10);
  EXPECT_EQ(cache.get("icons/no_such_icon.svg", 16, 16), nullptr);
}

}  // namespace
}  // namespace ulvane
