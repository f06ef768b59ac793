// What a person finds when the program has started: the main window alone on screen with the
// keyboard, the last page drawn from the server, and the application menu.

#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class StartUp : public ProgramTest {};

TEST_F(StartUp, ShowsTheMainWindowAloneWithTheLastPageAndTheMenu) {
  auto root = cell("restored root");
  last_opened(page("Restored", {root}));
  start();
  ASSERT_TRUE(shown(main_window()));
  EXPECT_EQ(key_window(), main_window());
  EXPECT_TRUE(settle_until([&] { return draws(*main_window(), "restored root"); }));
  EXPECT_FALSE(shown(focus_window()));
  EXPECT_FALSE(shown(settings_window()));

  const auto& menus = t.platform().menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].name, "Ulvane");
  ASSERT_FALSE(menus[0].items.empty());
  EXPECT_EQ(menus[0].items[0].label, "Quit");
}

}  // namespace
}  // namespace ulvane::testing
