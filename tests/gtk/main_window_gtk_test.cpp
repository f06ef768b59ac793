// The main window in a real GTK window on an Xvfb of the test's own, over a seeded database that
// a server in-process serves: a page is chosen in the sidebar with keys typed from outside, a
// cell is created and edited with typed keys and read back through the HTTP API, and a change
// made through the API shows in the window with no input at all.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "kit/editor/editor_view.hpp"
#include "kit/gtk/tests/x_harness.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/api/client.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/main/app_menu.hpp"
#include "src/main/sse_event_task.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "tests/gtk/client_gtk_test.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::main_window::gtk_test {
namespace {

using base::Uuid;
using kit::gtk_test::count_pixels;
using kit::gtk_test::Rgb;
namespace queries = ulv_server::queries;

const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-main-window");
  return s;
}

class MainWindowGtk : public ulvane::testing::ClientGtkTest {
 protected:
  void SetUp() override {
    if (!set_up_client(server().url)) return;
    cells_editor::register_cells_editor_actions(app().actions());
    sidebar::register_sidebar_actions(app().actions());
    key_bindings::Binders binders;
    binders.editor = [](kit::App& a) {
      a.keymap().add_bindings(kit::editor::editor_key_bindings());
    };
    binders.cells_editor = cells_editor::init_cells_editor_key_bindings;
    binders.search_panel = search_panel::init_search_panel_key_bindings;
    binders.sidebar = sidebar::init;
    binders.main_window = init;
    key_bindings::init_key_bindings(app(), binders);
    // The server's changes come back over its event stream, as in the program.
    sse = main::start_sse_event_task(app(), app::state::global_state(),
                                     api::start_event_subscriber_with_url(server().url));
  }
  void TearDown() override {
    (void)app::state::global_state().with(
        [](app::state::GlobalState& s) { s.main_window_manager = nullptr; });
    GtkTest::TearDown();
  }

  ulv_server::db::Connection connect() {
    auto conn = ulv_server::db::Connection::open(server().db_path, {.create = false});
    EXPECT_TRUE(conn.ok()) << conn.error();
    return std::move(*conn);
  }
  Uuid put(const std::string& content) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.type = api::CellType::markdown();
    record.content = content;
    auto saved = other.save_cell_records({record});
    EXPECT_TRUE(saved) << saved.error();
    return record.id;
  }
  std::string stored(const Uuid& id) {
    auto record = other.get_cell(id);
    return record && *record ? (*record)->content : "<missing>";
  }
  // Dark ink (text) right of the left dock, between the title bar and the status bar: the page
  // title and the page's rows.
  static int page_ink(GdkPixbuf* shot) {
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    return count_pixels(shot, 240, 40, width - 240, height - 70,
                        [](Rgb p) { return p.r < 110 && p.g < 110 && p.b < 110; });
  }

  api::ApiClient other = *api::ApiClient::create(server().url);
  std::shared_ptr<const main::SseTaskStats> sse;
};

TEST_F(MainWindowGtk, PageChosenWithKeysIsEditedByTypedKeysAndFollowsTheServer) {
  Uuid first_root = put("milk");
  Uuid page;
  {
    auto conn = connect();
    ASSERT_TRUE(queries::init_database(conn));
    ASSERT_TRUE(queries::create_page(conn, "Errands", std::nullopt));
    page = *queries::create_page(conn, "Groceries", std::nullopt);
    ASSERT_TRUE(queries::add_page_root(conn, page, first_root));
  }
  auto manager = std::make_shared<MainWindowManager>(std::filesystem::path(server().db_path));
  ASSERT_TRUE(app::state::global_state().with(
      [&](app::state::GlobalState& s) { s.main_window_manager = manager; }));
  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  auto handle = *manager->window();
  auto view = *handle.root(app());
  ASSERT_TRUE(wait_painted(handle));

  // The sidebar lists "Errands" then "Groceries": down twice and enter opens the second.
  (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
    a.read(a.read(view).sidebar()).focus_handle().focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return app().window(handle.id())->is_active(); }, "window active"));
  ASSERT_TRUE(xdotool({"key", "j", "j", "Return"}));
  ASSERT_TRUE(wait_for([&] { return app().read(view).current_page() == page; }, "page opened"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* opened = screenshot(handle, "main-window-page");
  ASSERT_TRUE(opened);
  const int ink_opened = page_ink(opened);
  EXPECT_GT(ink_opened, 100) << "the title and the root's text";
  g_object_unref(opened);

  // "o" makes a cell below the selected root and edits it; the typed text reaches the server.
  auto editor = *app().read(view).current_page_editor();
  ASSERT_TRUE(xdotool({"key", "o"}));
  ASSERT_TRUE(wait_for([&] { return app().read(editor).is_editing(); }, "edit mode"));
  // Keys go where the focus is: type only once the new cell's editor holds it.
  ASSERT_TRUE(wait_for(
      [&] {
        const auto& cell = app().read(editor).cell_editor();
        return cell && app().read(app().read(*cell).editor()).focus_handle().is_focused(
                           *app().window(handle.id()));
      },
      "the cell's editor focused"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "bread and butter"}));
  // Escape only once every typed key has reached the cell's editor.
  std::string typed;
  ASSERT_TRUE(wait_for(
      [&] {
        const auto& cell = app().read(editor).cell_editor();
        typed = cell ? app().read(app().read(*cell).editor()).editor().text() : "(no editor)";
        return typed == "bread and butter";
      },
      "the typed text in the cell's editor"))
      << "the editor holds \"" << typed << "\"";
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for([&] { return !app().read(editor).is_editing(); }, "edit mode left"));
  std::optional<Uuid> created;
  ASSERT_TRUE(wait_for(
      [&] {
        auto children = other.find_children(first_root);
        if (!children || children->empty()) return false;
        created = children->back();
        return stored(*created) == "bread and butter";
      },
      "the new cell's text on the server"));

  // Another client changes the root: the window shows it with no input.
  bool page_focused = false;
  (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
    page_focused = a.read(editor).focus_handle().contains_focused(w);
  });
  EXPECT_TRUE(page_focused) << "the page editor keeps the focus after editing";
  // The new cell's row was revealed without scrolling the root's row out of view.
  EXPECT_EQ(app().read(editor).list_state()->logical_scroll_top(), (kit::ListOffset{0, 0}));
  // "k" moves the selection from the new cell up to its root.
  ASSERT_TRUE(xdotool({"key", "k"}));
  ASSERT_TRUE(wait_for(
      [&] {
        return app().read(editor).path_state().selected ==
               cells_editor::PathIdentifier::root(first_root);
      },
      "the root selected by k"))
      << "selected: "
      << (app().read(editor).path_state().selected
              ? app().read(editor).path_state().selected->to_debug_string()
              : std::string("none"))
      << " root " << first_root.to_string() << " created " << created->to_string()
      << " editing " << app().read(editor).is_editing();
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* before = screenshot(handle, "main-window-edited");
  ASSERT_TRUE(before);
  const int ink_before = page_ink(before);
  g_object_unref(before);
  api::CellRecord changed = **other.get_cell(first_root);
  changed.content = "milk, eggs, flour, sugar and a great deal of other shopping";
  ASSERT_TRUE(other.save_cell_records({changed}));
  ASSERT_TRUE(wait_for(
      [&] {
        auto node = backend::global_cell_manager(app()).get_cell(first_root);
        return node && (*node)->lock()->content() == changed.content;
      },
      "the change in the client's cells"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* after = screenshot(handle, "main-window");
  ASSERT_TRUE(after);
  EXPECT_GT(page_ink(after), ink_before + 200) << "the longer text is painted";

  // The search opens over the window, dimming it, and escape hands the focus back to the page.
  const Rgb sidebar_before = kit::gtk_test::pixel(after, 120, 400);
  g_object_unref(after);
  ASSERT_TRUE(xdotool({"key", "super+k"}));
  ASSERT_TRUE(wait_for([&] { return app().read(view).search_panel().has_value(); }, "search open"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* searching = screenshot(handle, "main-window-search");
  ASSERT_TRUE(searching);
  const Rgb dimmed = kit::gtk_test::pixel(searching, 120, 400);
  EXPECT_LT(dimmed.r + 30, sidebar_before.r) << "the backdrop darkens what lies beneath";
  // The panel's white box near the top holds the prompt's lines under the field.
  EXPECT_GT(count_pixels(searching, 300, 170, 600, 260, [](Rgb p) { return p.r < 110; }), 200)
      << "the prompt is painted in the panel";
  g_object_unref(searching);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(
      wait_for([&] { return !app().read(view).search_panel().has_value(); }, "search closed"));
  EXPECT_TRUE(wait_for(
      [&] {
        bool focused = false;
        (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
          focused = a.read(editor).focus_handle().is_focused(w);
        });
        return focused;
      },
      "the page editor focused again"));
}

TEST_F(MainWindowGtk, TheWindowsOwnTitleBarIsItsOnlyOneAndOpensTheApplicationMenu) {
  main::register_menu_actions(app().actions());
  main::set_application_menu(app());
  auto manager = std::make_shared<MainWindowManager>(std::filesystem::path(server().db_path));
  ASSERT_TRUE(app::state::global_state().with(
      [&](app::state::GlobalState& s) { s.main_window_manager = manager; }));
  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  auto handle = *manager->window();
  ASSERT_TRUE(wait_painted(handle));
  const unsigned long xid = platform().x11_window(handle.id());

  // GTK tells the window manager to draw no frame: decorations off in the Motif hints.
  auto hints = run_program({"xprop", "-id", std::to_string(xid), "_MOTIF_WM_HINTS"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("= 0x2, 0x0, 0x0"), std::string::npos) << *hints;
  if (auto extents = kit::gtk_test::frame_extents(xid)) {
    EXPECT_EQ((*extents)[2], 0) << "a frame above the window's own title bar";
  }

  GdkPixbuf* shot = screenshot(handle, "main-window-title-bar");
  ASSERT_TRUE(shot);
  const int width = gdk_pixbuf_get_width(shot);
  const Rgb bar = kit::gtk_test::pixel(shot, width / 2, 17);
  auto ink = [&](Rgb p) { return !kit::gtk_test::near(p, bar, 40); };
  // The menu button with the name at the very left; the three window buttons at the right.
  EXPECT_GT(count_pixels(shot, 8, 6, 62, 22, ink), 20) << "the menu button's name";
  for (int button = 0; button < 3; ++button) {
    EXPECT_GT(count_pixels(shot, width - 40 * (button + 1) + 8, 6, 24, 22, ink), 6)
        << "window button " << button << " from the right";
  }
  // A click on the menu button opens the menu under it: its box covers the left dock's
  // "Reference" tab, and holds "Quit" at its left.
  EXPECT_GT(count_pixels(shot, 86, 40, 60, 16, ink), 20) << "the dock's tabs before";
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(xid), "30", "17", "click", "1"}));
  std::string last;
  EXPECT_TRUE(wait_for(
      [&] {
        if (!wait_painted(handle)) return false;
        GdkPixbuf* open = screenshot(handle, "main-window-app-menu");
        if (!open) return false;
        const int covered = count_pixels(open, 86, 40, 60, 16, ink);
        const int item = count_pixels(open, 16, 38, 36, 16, [](Rgb p) { return p.r < 110; });
        g_object_unref(open);
        last = fmt::format("tabs {}, item {}", covered, item);
        return covered < 5 && item > 20;
      },
      "the application menu open under its button"))
      << last;
  g_object_unref(shot);
}

}  // namespace
}  // namespace ulvane::ui::main_window::gtk_test
