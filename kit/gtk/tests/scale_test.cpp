#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

// GTK reads the scale once, at start: a process of its own runs the scaled test.
TEST(Scale, WindowsPaintInDevicePixelsAtTheDisplaysScaleFactor) {
  if (!x_unavailable().empty()) GTEST_SKIP() << "no X server could be started: " << x_unavailable();
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "GDK_SCALE", "2", TRUE);
  gchar* link = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_TRUE(link);
  std::string self = link;
  g_free(link);
  std::vector<std::string> argv{self, "--gtest_also_run_disabled_tests",
                                "--gtest_filter=ScaledChild.*"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar *out = nullptr, *err = nullptr;
  int status = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                           &status, &error))
      << error->message;
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
  EXPECT_NE(std::string(out).find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
  g_free(out);
  g_free(err);
  g_strfreev(env);
}

// Columns one device pixel wide, black and white: blurred to grey unless the image is decoded
// for the device pixels.
std::string stripes_png() {
  std::string path =
      std::string(g_get_tmp_dir()) + "/kit-stripes-" + std::to_string(getpid()) + ".png";
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 40);
  guchar* px = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) px[y * stride + x * 3 + c] = x % 2 ? 255 : 0;
  EXPECT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(p);
  return path;
}

struct Probe {
  std::string image;
  Element render(Window&, Context<Probe>&) {
    return div()
        .flex_col()
        .size_full()
        .bg(rgb(0xffffff))
        .p(px(10))
        .child(div().w(px(20)).h(px(20)).bg(rgb(0xff0000)))
        .child(text("Hlg").text_size(16).text_color(rgb(0x000000)))
        .child(img(image).w(px(20)).h(px(20)));
  }
};

using ScaledChild = GtkTest;

TEST_F(ScaledChild, DISABLED_Probe) {
  ASSERT_STREQ(getenv("GDK_SCALE"), "2");
  WindowOptions o;
  o.title = "scaled";
  o.bounds = Bounds{{10, 10}, {200, 100}};
  std::string image = stripes_png();
  auto h = app().open_window<Probe>(o, [&](Window&, App& a) {
    return a.new_entity<Probe>([&](Context<Probe>&) { return Probe{image}; });
  });
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(wait_painted(*h));
  EXPECT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(toplevel_titled("scaled"))), 2);
  GdkPixbuf* shot = screenshot(*h, "scaled");
  ASSERT_TRUE(shot);
  // Bounds stay in logical pixels; the window has twice as many device pixels.
  EXPECT_EQ(gdk_pixbuf_get_width(shot), 400);
  EXPECT_EQ(gdk_pixbuf_get_height(shot), 200);
  // The 20 px square at 10,10 covers device pixels 20..59 exactly, with sharp edges.
  struct Probe {
    int x, y;
    bool red;
  } probes[] = {{19, 19, false}, {20, 20, true}, {59, 59, true}, {60, 60, false}, {40, 19, false}};
  for (auto p : probes)
    EXPECT_EQ(near(pixel(shot, p.x, p.y), {255, 0, 0}), p.red) << p.x << "," << p.y;
  // The text is shaped for the device pixels: its ink spans more than its logical size.
  int top = -1, bottom = -1;
  for (int y = 60; y < 100; ++y)
    if (count_pixels(shot, 0, y, 400, 1, [](Rgb c) { return c.r + c.g + c.b < 120; }) > 0) {
      if (top < 0) top = y;
      bottom = y;
    }
  EXPECT_GE(bottom - top + 1, 24) << "text ink from " << top << " to " << bottom;
  // The image below the text, its stripes one device pixel each.
  int iy = 0;
  for (int y = 100; y < 200 && !iy; ++y)
    if (near(pixel(shot, 20, y), {0, 0, 0}) && near(pixel(shot, 21, y), {255, 255, 255})) iy = y;
  ASSERT_GT(iy, 0) << "no sharp stripes";
  EXPECT_EQ(count_pixels(shot, 20, iy + 5, 40, 1,
                         [](Rgb c) {
                           return near(c, {0, 0, 0}) || near(c, {255, 255, 255});
                         }),
            40);
  g_object_unref(shot);
  std::remove(image.c_str());
}

}  // namespace
}  // namespace kit::gtk_test
