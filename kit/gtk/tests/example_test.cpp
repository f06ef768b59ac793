#include <gtest/gtest.h>
#include <signal.h>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

using Example = GtkTest;

TEST_F(Example, OpensAPaintedWindowOfEachKind) {
  GPid pid = spawn({KIT_EXAMPLE});
  ASSERT_GT(pid, 0);
  struct Case {
    const char* title;
    const char* artifact;
  } cases[] = {{"^kit example$", "example_main"}, {"^panel$", "example_panel"}};
  for (auto c : cases) {
    // xdotool waits until a window with the title is mapped.
    auto found = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", c.title});
    ASSERT_TRUE(found) << c.title;
    unsigned long xid = std::stoul(*found);
    // Painting follows mapping: wait until the window shows dark text pixels.
    EXPECT_TRUE(wait_for(
        [&] {
          GdkPixbuf* shot = screenshot(xid, c.artifact);
          if (!shot) return false;
          int dark =
              count_pixels(shot, 0, 0, gdk_pixbuf_get_width(shot), gdk_pixbuf_get_height(shot),
                           [](Rgb p) { return p.r < 80 && p.g < 80 && p.b < 80; });
          g_object_unref(shot);
          return dark > 50;
        },
        std::string(c.title) + " painted with text"))
        << c.title;
  }
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
}

}  // namespace
}  // namespace kit::gtk_test
