// Which cell the main window's status bar shows and when it fetches.

#include "src/ui/main_window/status_bar.hpp"

#include <gtest/gtest.h>

namespace ulvane::ui::main_window {
namespace {

using base::Uuid;

TEST(StatusBarSelection, FetchesOncePerSelectionAndKeepsTheLastCell) {
  const Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();
  StatusBarInfo about_a;
  about_a.children_count = 7;
  StatusBarSelection s;

  EXPECT_TRUE(s.on_render(a));
  EXPECT_FALSE(s.on_render(a)) << "already pending";
  s.loaded(a, about_a);
  EXPECT_FALSE(s.on_render(a)) << "already loaded";

  // No selection keeps what was shown; selecting the same cell again fetches nothing.
  EXPECT_FALSE(s.on_render(std::nullopt));
  EXPECT_EQ(s.info(), about_a);
  EXPECT_FALSE(s.on_render(a));

  // A newer selection makes the older callback stale.
  EXPECT_TRUE(s.on_render(b));
  EXPECT_FALSE(s.wants(a));
  EXPECT_TRUE(s.wants(b));
  EXPECT_EQ(s.info(), about_a) << "the previous cell stays until the fetch lands";

  // Losing the selection while a fetch is out blanks the bar but keeps the fetch.
  EXPECT_FALSE(s.on_render(std::nullopt));
  EXPECT_EQ(s.info(), StatusBarInfo{});
  EXPECT_EQ(s.loaded_cell_id(), std::nullopt);
  EXPECT_TRUE(s.wants(b));
  s.loaded(b, {});
  EXPECT_EQ(s.loaded_cell_id(), b);
  EXPECT_FALSE(s.on_render(b)) << "a failed fetch still counts as loaded";
}

}  // namespace
}  // namespace ulvane::ui::main_window
