/*
 * Checks that painting does no more work than a change calls for, at three levels. scene_damage
 * compares two scenes and returns the rectangles to repaint, ImageCache keeps decoded images
 * between paints within a byte budget, and a real window is watched to see that a change in one
 * half leaves the pixels of the other alone. The first two run offscreen; the last needs the X
 * harness, as it compares frame counts and screenshots.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "kit/gtk/scene_painter.hpp"
#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

QuadPrimitive box(float x, float y, float w, float h, uint32_t colour) {
  QuadPrimitive q;
  q.bounds = {{x, y}, {w, h}};
  q.background = rgb(colour);
  return q;
}

Bounds rect(float x, float y, float w, float h) {
  return {{x, y}, {w, h}};
}

TEST(SceneDamage, CoversWhatChangedWithinItsClips) {
  // The edits below address primitives by index: 0 is red, 1 green, 2 the clip, 3 the blue box
  // inside it and 4 the end of the clip.
  kit::Scene base;
  base.primitives = {box(0, 0, 100, 100, 0xff0000), box(200, 0, 50, 50, 0x00ff00),
                     ClipPush{rect(0, 150, 100, 50)}, box(0, 150, 100, 20, 0x0000ff), ClipPop{}};
  // Edits a copy, so each case starts from the same base scene.
  auto with = [&](auto edit) {
    kit::Scene s = base;
    edit(s.primitives);
    return s;
  };
  // Damage is compared in order, the old place before the new one, and equal rectangles are not
  // merged: a colour change lists the same box twice. In the scrolled case the box would span y
  // 190 to 210, but the clip ends at 200, so only 10 of its 20 pixels count.
  struct Case {
    const char* what;
    kit::Scene after;
    std::vector<Bounds> damage;
  } cases[] = {
      {"unchanged", base, {}},
      {"colour changed in place",
       with([](auto& p) { std::get<QuadPrimitive>(p[1]).background = rgb(0x123456); }),
       {rect(200, 0, 50, 50), rect(200, 0, 50, 50)}},
      {"moved: old and new place",
       with([](auto& p) { std::get<QuadPrimitive>(p[1]).bounds.origin.y = 60; }),
       {rect(200, 0, 50, 50), rect(200, 60, 50, 50)}},
      {"scrolled inside a clip: only the clipped part",
       with([](auto& p) { std::get<QuadPrimitive>(p[3]).bounds.origin.y = 190; }),
       {rect(0, 150, 100, 20), rect(0, 190, 100, 10)}},
      {"appended",
       with([](auto& p) { p.push_back(box(300, 0, 10, 10, 0)); }),
       {rect(300, 0, 10, 10)}},
      {"removed in the middle",
       with([](auto& p) { p.erase(p.begin() + 1); }),
       {rect(200, 0, 50, 50)}},
  };
  for (auto& c : cases) EXPECT_EQ(scene_damage(base, c.after), c.damage) << c.what;

  // A shadow and text reach past their boxes; the damage covers where they paint.
  kit::Scene shadowed = with([](auto& p) { std::get<QuadPrimitive>(p[0]).shadow = true; });
  // The first rectangle is the plain box, the second the shadowed one, which must reach left of 0
  // and below the box's bottom edge at 100.
  auto d = scene_damage(base, shadowed);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_LT(d[1].left(), 0);
  EXPECT_GT(d[1].bottom(), 101);
}

// Image files written for the cache; painted offscreen.
class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kit-images-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write_png(const std::string& name, uint32_t colour, int size = 8) {
    std::string path = dir_ + "/" + name;
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
    // gdk_pixbuf_fill takes RGBA, so the RGB colour moves up one byte and gets full alpha:
    // 0xff0000 becomes 0xff0000ff.
    gdk_pixbuf_fill(p, (colour << 8) | 0xff);
    EXPECT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
    return path;
  }
  // Paints the image over a whole 20×20 surface and returns its top left pixel. One pixel is
  // enough because write_png fills its files with a single colour.
  Rgb paint(const std::string& path, ImageCache& cache) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
    cairo_t* cr = cairo_create(s);
    kit::Scene scene;
    scene.primitives.push_back(ImagePrimitive{rect(0, 0, 20, 20), path, 0, false, std::nullopt});
    paint_scene(cr, scene, text_, cache);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(s);
    // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23, so the
    // shifts below work on either byte order.
    uint32_t px = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff),
            static_cast<int>(px & 0xff)};
  }
  std::string dir_;
  PangoTextSystem text_;
};

TEST_F(ImageCacheTest, DecodesOnceUntilTheFileChanges) {
  ImageCache cache;
  std::string path = write_png("a.png", 0xff0000);
  EXPECT_TRUE(near(paint(path, cache), {255, 0, 0}));
  EXPECT_TRUE(near(paint(path, cache), {255, 0, 0}));
  EXPECT_EQ(cache.loads(), 1u);

  // Rewritten in the same second with the same size: the changed time still tells.
  write_png("a.png", 0x0000ff);
  struct utimbuf later {
    time(nullptr) + 10, time(nullptr) + 10
  };
  ASSERT_EQ(utime(path.c_str(), &later), 0);
  EXPECT_TRUE(near(paint(path, cache), {0, 0, 255}));
  EXPECT_EQ(cache.loads(), 2u);

  // A missing file paints nothing and is not read again every frame.
  std::string missing = dir_ + "/missing.png";
  paint(missing, cache);
  paint(missing, cache);
  // The failed read counts as one load, and the second paint adds none.
  EXPECT_EQ(cache.loads(), 3u);
}

TEST_F(ImageCacheTest, DropsTheLeastRecentlyUsedPastItsBudget) {
  // Room for two 20×20 images.
  ImageCache cache(2 * 20 * 20 * 4);
  // The files are 8×8, only 256 bytes each at four bytes a pixel, so all three would fit in the
  // 3200-byte budget. Expecting b to be dropped means that entries are charged at the 20×20 size
  // they are painted at.
  std::string a = write_png("a.png", 0xff0000), b = write_png("b.png", 0x00ff00),
              c = write_png("c.png", 0x0000ff);
  paint(a, cache);
  paint(b, cache);
  paint(a, cache);  // a is now the most recent
  paint(c, cache);  // b goes
  EXPECT_EQ(cache.loads(), 3u);
  // Still cached, so the count stays at 3, whereas b below has to be loaded again.
  paint(a, cache);
  EXPECT_EQ(cache.loads(), 3u);
  paint(b, cache);
  EXPECT_EQ(cache.loads(), 4u);
  EXPECT_LE(cache.bytes(), 2u * 20 * 20 * 4);
}

// Two halves of 150 pixels each. A new left colour alters a single background quad, while the rows
// beside it stay the same.
struct TwoSides {
  Hsla left = rgb(0xff0000);
  Element render(Window&, Context<TwoSides>&) {
    auto rows = div().flex_col().w(px(150)).h_full().pl(px(20)).bg(rgb(0xffffff));
    for (int i = 0; i < 8; ++i) rows = rows.child(text("row " + std::to_string(i)));
    return div().flex_row().size_full().child(div().w(px(150)).h_full().bg(left)).child(rows);
  }
};

TEST_F(GtkTest, AChangeRepaintsOnlyItsOwnAreaAndLeavesTheRestOnScreenUntouched) {
  WindowOptions o;
  o.bounds = Bounds{{100, 100}, {300, 200}};
  auto h = app().open_window<TwoSides>(o, [](Window&, App& a) {
    return a.new_entity<TwoSides>([](Context<TwoSides>&) { return TwoSides{}; });
  });
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(wait_painted(*h));
  // Primitives painted for the full window, used only to give a failure message something to
  // compare with.
  size_t full = platform().last_paint_primitives(h->id());

  // Pixels put on the window behind the painter's back stay unless the painter covers them.
  // A paint already on its way when they are put there (the window's first exposures) would
  // cover them too: such a round is tried again; a painter that repaints everything never
  // gets through one.
  auto root = *h->root(app());
  bool green = false;
  int rounds = 0;
  bool kept = wait_for(
      [&] {
        ++rounds;
        fill_behind_gtk(platform().x11_window(h->id()), {255, 0, 255});
        // Read after the fill and before the update, so the frame caused by this round's change is
        // counted from here.
        uint64_t before = platform().painted_frames(h->id());
        // Switches between green and blue, so that every round, retries included, really changes
        // the colour.
        green = !green;
        app().update(root, [&](TwoSides& v, Context<TwoSides>& cx) {
          v.left = green ? rgb(0x00ff00) : rgb(0x0000ff);
          cx.notify();
        });
        if (!wait_for([&] { return platform().painted_frames(h->id()) > before; }, "repainted"))
          return true;
        // More than one new frame means another paint was mixed in, and the last-paint figures may
        // not belong to this change, so the round is tried again.
        if (platform().painted_frames(h->id()) != before + 1) return false;
        EXPECT_EQ(platform().last_paint_primitives(h->id()), 1u) << "of " << full;
        // Exactly the left half of the 300×200 window.
        EXPECT_EQ(platform().last_paint_area(h->id()), rect(0, 0, 150, 200));
        GdkPixbuf* shot = screenshot(*h, "damage_only");
        bool changed = near(pixel(shot, 75, 100), green ? Rgb{0, 255, 0} : Rgb{0, 0, 255});
        // A point in the right half: it must still show the magenta put there directly, as a
        // repaint would have made it white or text.
        bool untouched = near(pixel(shot, 250, 20), {255, 0, 255});
        EXPECT_TRUE(changed);
        g_object_unref(shot);
        // Only this decides whether another round is needed; the left half's colour is expected to
        // be right in each round that gets this far.
        return untouched;
      },
      "the rows left as they were on screen");
  EXPECT_TRUE(kept) << rounds << " rounds";
}

}  // namespace
}  // namespace kit::gtk_test
