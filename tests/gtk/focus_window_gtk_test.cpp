// The focus window as a real floating panel on an Xvfb of the test's own, best under openbox
// with xcompmgr: it shows without taking the focus from the window the user works in, lets the
// window behind it show through, jumps away from the pointer and hides into a screen corner.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include <fmt/format.h>

#include "kit/gtk/tests/x_harness.hpp"
#include "src/api/client.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "kit/editor/editor_view.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/focus_window/manager.hpp"
#include "src/ui/focus_window/view.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "tests/gtk/client_gtk_test.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::focus_window::gtk_test {
namespace {

using kit::gtk_test::count_pixels;
using kit::gtk_test::near;
using kit::gtk_test::pixel;
using kit::gtk_test::Rgb;

const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-focus-window");
  return s;
}

class FocusWindowGtk : public ulvane::testing::ClientGtkTest {
 protected:
  void SetUp() override {
    if (!set_up_client(server().url)) return;
    manager = install_focus_window_manager(state);
  }
  void TearDown() override {
    manager.reset();
    GtkTest::TearDown();
  }
  backend::CellManager& cells() { return backend::global_cell_manager(app()); }
  kit::Window& focus_window() { return *app().window(manager->window_handle()->id()); }
  unsigned long focus_xid() { return platform().x11_window(manager->window_handle()->id()); }
  std::string active_window() {
    auto out = run_program({"xdotool", "getactivewindow"});
    return out ? *out : std::string("<none>");
  }
  std::string active_name() {
    auto out = run_program({"xdotool", "getactivewindow", "getwindowname"});
    if (!out) return "<none>";
    while (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
  }

  app::state::SharedState state{"gtk focus window state"};
  std::shared_ptr<FocusWindowManager> manager;
};

TEST_F(FocusWindowGtk, ShowsWithoutFocusLetsTheWindowBehindThroughDodgesAndHidesInACorner) {
  if (kit::gtk_test::window_manager().empty()) GTEST_SKIP() << "needs a window manager (the openbox entry)";
  ASSERT_TRUE(wait_for([&] { return platform().compositing(); }, "compositor running"));
  api::CellRecord cell;
  cell.id = Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = "focus";
  ASSERT_TRUE(api::ApiClient::create(server().url)->save_cell_records({cell}).ok());
  ASSERT_TRUE(cells().save_focus_window_root_paths({{cell.id}}).ok());
  ASSERT_TRUE(cells().save_app_data("focus_window_mode", R"("transparent_with_dodge")").ok());

  // Another application's window, focused, filling the screen in one flat colour.
  GPid other = spawn({"xmessage", "-geometry", "1280x800+0+0", "-xrm", "*background: #cc2020",
                      "-xrm", "*foreground: #cc2020", "-xrm", "*borderWidth: 0", " "});
  if (other == 0) GTEST_SKIP() << "xmessage is not installed";
  ASSERT_TRUE(wait_for([&] { return active_name() == "xmessage"; }, "xmessage focused"));
  const std::string before = active_window();

  // The pointer starts in the screen's middle, where the window opens: out of its way first.
  ASSERT_TRUE(xdotool({"mousemove", "100", "700"}));
  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  ASSERT_TRUE(wait_painted(*manager->window_handle()));
  // A round trip through the server so a focus change would have arrived.
  EXPECT_EQ(active_window(), before);
  EXPECT_FALSE(focus_window().is_active());

  // The background is fully transparent in this mode: the other window's red shows through where
  // the editor draws nothing (right of its one short row, above the status bar).
  const kit::Bounds at = focus_window().bounds();
  std::string last;
  EXPECT_TRUE(wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(focus_xid(), "focus-window-transparent");
        if (!shot) return false;
        Rgb p = pixel(shot, 300, 300);
        g_object_unref(shot);
        last = fmt::format("{},{},{}", p.r, p.g, p.b);
        return near(p, {0xcc, 0x20, 0x20}, 16);
      },
      "the other window through the focus window"))
      << "last pixel " << last;

  // The pointer entering the transparent window sends it to the farthest corner.
  const int px = static_cast<int>(at.origin.x) + 50, py = static_cast<int>(at.origin.y) + 50;
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(px), std::to_string(py)}));
  const kit::Point dodged =
      dodge_target(at, {50, 50}, kit::Bounds{{0, 0}, {1280, 800}});
  EXPECT_TRUE(wait_for([&] { return focus_window().bounds().origin == dodged; },
                       "the window away from the pointer"))
      << "at " << focus_window().bounds().origin.x << "," << focus_window().bounds().origin.y;

  // Into the hot-corner mode: the top-left corner brings it, leaving hides it.
  ASSERT_TRUE(xdotool({"mousemove", "640", "400"}));
  focus_window().dispatch_action(actions::ToggleFocusWindowTransparency{});
  ASSERT_TRUE(wait_for(
      [&] { return app().read(*manager->view()).window_mode() == FocusWindowMode::HotCorner; },
      "hot-corner mode"));
  ASSERT_TRUE(xdotool({"mousemove", "1", "1"}));
  EXPECT_TRUE(wait_for(
      [&] {
        return focus_window().is_visible() &&
               focus_window().bounds().origin == kit::Point{10, 10};
      },
      "the window in the top-left corner"));
  ASSERT_TRUE(wait_painted(*manager->window_handle()));
  // Faded in to fully opaque: white where the editor draws nothing.
  std::string corner_pixel;
  EXPECT_TRUE(wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(focus_xid(), "focus-window-corner");
        if (!shot) return false;
        Rgb p = pixel(shot, 300, 300);
        g_object_unref(shot);
        corner_pixel = fmt::format("{},{},{}", p.r, p.g, p.b);
        return near(p, {255, 255, 255}, 16);
      },
      "the window opaque in the corner"))
      << "last pixel " << corner_pixel;
  ASSERT_TRUE(xdotool({"mousemove", "900", "500"}));
  EXPECT_TRUE(wait_for([&] { return !focus_window().is_visible(); }, "the window hidden again"));
  EXPECT_EQ(active_window(), before);
  kill(other, SIGTERM);
  g_spawn_close_pid(other);
}

TEST_F(FocusWindowGtk, ItsSearchIsTheSearchPanelAndScrollsToTheLastOfManyHits) {
  // The program's keys: the search opens on super+k, its hits follow up and down.
  key_bindings::Binders binders;
  binders.editor = [](kit::App& a) { a.keymap().add_bindings(kit::editor::editor_key_bindings()); };
  binders.cells_editor = cells_editor::init_cells_editor_key_bindings;
  binders.search_panel = search_panel::init_search_panel_key_bindings;
  key_bindings::init_key_bindings(app(), binders);

  auto client = api::ApiClient::create(server().url);
  const std::string word = "zebrafinch";
  std::vector<api::CellRecord> hits;
  for (int i = 0; i < 32; ++i) {
    api::CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = api::CellType::markdown();
    cell.content = fmt::format("{} note {:02}", word, i);
    hits.push_back(cell);
  }
  ASSERT_TRUE(client->save_cell_records(hits).ok());
  ASSERT_TRUE(cells().save_focus_window_root_paths({{hits.front().id}}).ok());
  ASSERT_TRUE(cells().save_app_data("focus_window_mode", R"("opaque")").ok());

  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  ASSERT_TRUE(wait_painted(*manager->window_handle()));
  focus_window().activate();
  ASSERT_TRUE(wait_for([&] { return focus_window().is_active(); }, "focus window active"));
  ASSERT_TRUE(xdotool({"key", "super+k"}));
  auto view = *manager->view();
  ASSERT_TRUE(wait_for([&] { return app().read(view).search_panel.has_value(); }, "search open"));
  auto panel = *app().read(view).search_panel;
  ASSERT_TRUE(xdotool({"type", "--delay", "0", word}));
  ASSERT_TRUE(wait_for([&] { return app().read(panel).results().size() == hits.size(); },
                       "32 hits"));
  ASSERT_TRUE(xdotool({"key", "--delay", "0", "--repeat", "31", "Down"}));
  ASSERT_TRUE(wait_for([&] { return app().read(panel).selected_index() == std::size_t{31}; },
                       "the last hit selected"));
  ASSERT_TRUE(wait_painted(*manager->window_handle()));

  GdkPixbuf* shot = screenshot(*manager->window_handle(), "focus-window-search-last-hit");
  ASSERT_TRUE(shot);
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  // The selected row's blue, below the panel's field and inside the window.
  int lowest = -1;
  for (int y = height - 1; y >= 0 && lowest < 0; --y)
    for (int x = 0; x < width; x += 4)
      if (near(pixel(shot, x, y), {0xe8, 0xf4, 0xff}, 2)) {
        lowest = y;
        break;
      }
  EXPECT_GT(lowest, 150) << "the selected hit is painted in the list, scrolled to";
  EXPECT_LT(lowest, height - 8) << "and inside the window";
  // The dimmed backdrop at the window's bottom corner, outside the panel's box.
  const Rgb corner = pixel(shot, 2, height - 3);
  EXPECT_LT(corner.r, 215) << "the backdrop dims the window";
  g_object_unref(shot);
}

TEST_F(FocusWindowGtk, TheStatusBarKeepsToOneLineInTheNarrowWindow) {
  api::CellRecord cell;
  cell.id = Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = "a root with children, a long creator name and both of its times";
  cell.creator = "somebody with a rather long name indeed";
  auto client = api::ApiClient::create(server().url);
  ASSERT_TRUE(client->save_cell_records({cell}).ok());
  for (const char* text : {"first child", "second child"}) {
    api::CellRecord child;
    child.id = Uuid::generate_v4();
    child.type = api::CellType::markdown();
    child.content = text;
    child.parent_id = cell.id;
    ASSERT_TRUE(client->save_cell_records({child}).ok());
  }
  ASSERT_TRUE(cells().save_focus_window_root_paths({{cell.id}}).ok());
  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  ASSERT_TRUE(wait_painted(*manager->window_handle()));
  // The root's row, clicked: its figures fill the bar.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(focus_xid()), "60", "16", "click",
                       "1"}));
  int bar_height = 0, ink = 0, ink_at_edge = 0;
  EXPECT_TRUE(wait_for(
      [&] {
        (void)wait_painted(*manager->window_handle());
        GdkPixbuf* shot = screenshot(focus_xid(), "focus-window-status-bar");
        if (!shot) return false;
        const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
        // The bar's own background, up from the window's bottom at its left padding.
        const Rgb background = pixel(shot, 2, h - 2);
        int top = h - 1;
        while (top > 0 && near(pixel(shot, 2, top - 1), background, 4)) --top;
        bar_height = h - top;
        auto inked = [&](Rgb p) { return !near(p, background, 40); };
        ink = count_pixels(shot, 0, top, w, bar_height, inked);
        ink_at_edge = count_pixels(shot, w - 4, top, 4, bar_height, inked);
        g_object_unref(shot);
        return ink > 400;
      },
      "the figures drawn in the status bar"))
      << "ink " << ink;
  // One line of 12 px labels with its padding, not two; nothing cut at the window's edge.
  EXPECT_GT(bar_height, 12);
  EXPECT_LT(bar_height, 30);
  EXPECT_EQ(ink_at_edge, 0);
}

}  // namespace
}  // namespace ulvane::ui::focus_window::gtk_test
