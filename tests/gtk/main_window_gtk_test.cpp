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
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/api/client.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/languages/themes.hpp"
#include "src/main/app_menu.hpp"
#include "src/main/sse_event_task.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "src/ui/tasks/task_overview.hpp"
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
    // The colours start-up installs: the light theme with the client's own laid over it.
    for (auto& theme : languages::load_themes(languages::EmbeddedAssets()))
      if (theme.ui.name == "Ulvane Light") languages::install_theme(app(), theme.ui);
    sidebar::register_sidebar_actions(app().actions());
    key_bindings::Binders binders;
    binders.editor = [](kit::App& a) {
      a.keymap().add_bindings(kit::editor::editor_key_bindings());
    };
    binders.cells_editor = cells_editor::init_cells_editor_key_bindings;
    binders.search_panel = search_panel::init_search_panel_key_bindings;
    binders.task_overview_popover = tasks::init_task_overview_key_bindings;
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

  // The window's bounds of the element with this id in its last frame.
  kit::Bounds bounds_of(kit::AnyWindowHandle h, std::string_view id) {
    std::vector<const kit::Node*> stack = {app().window(h.id())->last_frame().root.get()};
    while (!stack.empty()) {
      const kit::Node* n = stack.back();
      stack.pop_back();
      if (!n) continue;
      if (n->id == id) return n->layout.bounds;
      for (const auto& child : n->children) stack.push_back(child.get());
    }
    ADD_FAILURE() << "nothing drawn with the id " << id;
    return {};
  }
  // The main window opened as the program opens it; none, after a failure, when it did not open.
  std::shared_ptr<MainWindowManager> open_main_window() {
    auto manager = std::make_shared<MainWindowManager>(std::filesystem::path(server().db_path));
    if (!app::state::global_state().with(
            [&](app::state::GlobalState& s) { s.main_window_manager = manager; })) {
      ADD_FAILURE() << "no global state for the main window manager";
      return nullptr;
    }
    auto opened = manager->open_or_focus_window(app());
    if (!opened.ok() || !manager->window()) {
      ADD_FAILURE() << "the main window did not open";
      return nullptr;
    }
    return manager;
  }
  // The sidebar takes the keys and the window comes to the front.
  bool focus_sidebar(const MainWindowManager& manager) {
    auto handle = *manager.window();
    auto view = *handle.root(app());
    (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
      a.read(a.read(view).sidebar()).focus_handle().focus(w);
      w.activate();
    });
    return wait_for([&] { return app().window(handle.id())->is_active(); }, "window active");
  }

  api::ApiClient other = *api::ApiClient::create(server().url);
  std::shared_ptr<const main::SseTaskStats> sse;
};

Uuid put_task(api::ApiClient& client, const std::string& content, Uuid parent,
              std::optional<Uuid> previous, api::TaskStatus status) {
  api::CellRecord record;
  record.id = Uuid::generate_v4();
  record.type = api::CellType::markdown();
  record.content = content;
  record.parent_id = parent;
  record.previous_sibling_id = previous;
  record.properties.task = api::TaskData{status, std::nullopt, std::nullopt};
  EXPECT_TRUE(client.save_cell_records({record}).ok());
  return record.id;
}

bool is_ink(Rgb p) { return p.r < 200 || p.g < 200 || p.b < 200; }

TEST_F(MainWindowGtk, LightColoursSidebarIconsAndTheTaskOverviewFilterAsPainted) {
  Uuid root = put("Weekly plan");
  Uuid a = put_task(other, "buy milk", root, std::nullopt, api::TaskStatus::Todo);
  Uuid b = put_task(other, "write report", root, a, api::TaskStatus::InProgress);
  Uuid c = put_task(other, "call the bank", root, b, api::TaskStatus::Todo);
  (void)put_task(other, "file the taxes", root, c, api::TaskStatus::Done);
  Uuid page;
  {
    auto conn = connect();
    ASSERT_TRUE(queries::init_database(conn));
    page = *queries::create_page(conn, "Plans", std::nullopt);
    ASSERT_TRUE(queries::add_page_root(conn, page, root));
  }
  auto manager = open_main_window();
  ASSERT_TRUE(manager);
  auto handle = *manager->window();
  auto view = *handle.root(app());
  ASSERT_TRUE(wait_painted(handle));
  // The page opens from the sidebar; its editor takes the keys.
  ASSERT_TRUE(focus_sidebar(*manager));
  ASSERT_TRUE(xdotool({"key", "j", "Return"}));
  ASSERT_TRUE(wait_for([&] { return app().read(view).current_page() == page; }, "page opened"));
  auto editor = *app().read(view).current_page_editor();
  ASSERT_TRUE(wait_for(
      [&] {
        bool focused = false;
        (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
          focused = a.read(editor).focus_handle().contains_focused(w);
        });
        return focused;
      },
      "the page editor focused"));
  ASSERT_TRUE(wait_painted(handle));

  GdkPixbuf* page_shot = screenshot(handle, "panels-light-page");
  ASSERT_TRUE(page_shot);
  // The window's background is white below the page's one row.
  const kit::Bounds area = bounds_of(handle, "page-area");
  const Rgb blank = kit::gtk_test::pixel(page_shot, static_cast<int>(area.origin.x + area.size.width - 30),
                                         static_cast<int>(area.origin.y + area.size.height - 30));
  EXPECT_TRUE(kit::gtk_test::near(blank, {0xff, 0xff, 0xff}, 1))
      << blank.r << "," << blank.g << "," << blank.b;
  // The page's icon: ink inside its box, and not the outline of a missing glyph's box.
  const kit::Bounds icon = bounds_of(handle, "sidebar-icon-" + page.to_string());
  const int ix = static_cast<int>(icon.origin.x), iy = static_cast<int>(icon.origin.y);
  const int iw = static_cast<int>(icon.size.width), ih = static_cast<int>(icon.size.height);
  ASSERT_GE(iw, 12);
  EXPECT_GT(count_pixels(page_shot, ix, iy, iw, ih, is_ink), 10) << "the file icon is painted";
  const int ring = count_pixels(page_shot, ix, iy, iw, 1, is_ink) +
                   count_pixels(page_shot, ix, iy + ih - 1, iw, 1, is_ink) +
                   count_pixels(page_shot, ix, iy, 1, ih, is_ink) +
                   count_pixels(page_shot, ix + iw - 1, iy, 1, ih, is_ink);
  // A missing glyph's box inks most of the ring; the icon's strokes touch it here and there.
  EXPECT_LT(ring, iw + ih) << "no box drawn around the icon's edge";
  g_object_unref(page_shot);

  // The page's task overview: four rows, then the filter narrows them to one, selected.
  ASSERT_TRUE(xdotool({"key", "t", "t"}));
  ASSERT_TRUE(wait_for([&] { return app().read(editor).task_commands().task_overview().has_value(); },
                       "the task overview open"));
  ASSERT_TRUE(wait_painted(handle));
  // Dark ink of the rows, in the list as this frame lays it out.
  auto list_ink = [&](GdkPixbuf* shot) {
    const kit::Bounds list = bounds_of(handle, "task-overview-list");
    return count_pixels(shot, static_cast<int>(list.origin.x), static_cast<int>(list.origin.y),
                        static_cast<int>(list.size.width), static_cast<int>(list.size.height),
                        [](Rgb p) { return p.r < 110 && p.g < 110 && p.b < 110; });
  };
  GdkPixbuf* all_rows = screenshot(handle, "panels-task-overview");
  ASSERT_TRUE(all_rows);
  const int ink_all = list_ink(all_rows);
  g_object_unref(all_rows);
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "report"}));
  auto popover = *app().read(editor).task_commands().task_overview();
  ASSERT_TRUE(wait_for([&] { return app().read(popover).filter() == "report"; },
                       "the filter typed"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* filtered = screenshot(handle, "panels-task-overview-filtered");
  ASSERT_TRUE(filtered);
  const kit::Bounds row = bounds_of(handle, "task-item-" + b.to_string());
  EXPECT_LT(list_ink(filtered) * 2, ink_all) << "fewer rows once filtered";
  // The edit selected the row left: it is painted in the selection colour.
  const Rgb selected = kit::gtk_test::pixel(filtered, static_cast<int>(row.origin.x + row.size.width - 20),
                                            static_cast<int>(row.origin.y + row.size.height / 2));
  EXPECT_TRUE(kit::gtk_test::near(selected, {0xE3, 0xF2, 0xFD}, 2))
      << selected.r << "," << selected.g << "," << selected.b;
  g_object_unref(filtered);
}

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
  auto manager = open_main_window();
  ASSERT_TRUE(manager);
  auto handle = *manager->window();
  auto view = *handle.root(app());
  ASSERT_TRUE(wait_painted(handle));

  // The sidebar lists "Errands" then "Groceries": down twice and enter opens the second.
  ASSERT_TRUE(focus_sidebar(*manager));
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
  ASSERT_TRUE(wait_for([&] { return app().read(editor).editing().is_editing(); }, "edit mode"));
  // Keys go where the focus is: type only once the new cell's editor holds it.
  ASSERT_TRUE(wait_for(
      [&] {
        const auto& cell = app().read(editor).editing().cell_editor();
        return cell && app().read(app().read(*cell).editor()).focus_handle().is_focused(
                           *app().window(handle.id()));
      },
      "the cell's editor focused"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "bread and butter"}));
  // Escape only once every typed key has reached the cell's editor.
  std::string typed;
  ASSERT_TRUE(wait_for(
      [&] {
        const auto& cell = app().read(editor).editing().cell_editor();
        typed = cell ? app().read(app().read(*cell).editor()).editor().text() : "(no editor)";
        return typed == "bread and butter";
      },
      "the typed text in the cell's editor"))
      << "the editor holds \"" << typed << "\"";
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(
      wait_for([&] { return !app().read(editor).editing().is_editing(); }, "edit mode left"));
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
        return app().read(editor).selection().selected() ==
               cells_editor::PathIdentifier::root(first_root);
      },
      "the root selected by k"))
      << "selected: "
      << (app().read(editor).selection().selected()
              ? app().read(editor).selection().selected()->to_debug_string()
              : std::string("none"))
      << " root " << first_root.to_string() << " created " << created->to_string() << " editing "
      << app().read(editor).editing().is_editing();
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

// Where the pixels of a drawn element are: its bounds in the window's last frame.
struct Drawn {
  std::vector<const kit::Node*> nodes;
  explicit Drawn(const kit::Window& window) {
    std::function<void(const kit::Node&)> walk = [&](const kit::Node& n) {
      if (n.layout.painted) nodes.push_back(&n);
      for (const auto& c : n.children) walk(*c);
    };
    if (window.last_frame().root) walk(*window.last_frame().root);
  }
  static bool holds(const kit::Node& n, std::string_view text) {
    if (n.kind == kit::Node::Kind::Text && n.text() == text) return true;
    for (const auto& c : n.children)
      if (holds(*c, text)) return true;
    return false;
  }
  // The innermost element named with `prefix` that draws `text`.
  const kit::Node* around(std::string_view prefix, std::string_view text) const {
    const kit::Node* found = nullptr;
    for (const auto* n : nodes)
      if (n->id.rfind(prefix, 0) == 0 && holds(*n, text)) found = n;
    return found;
  }
  std::vector<const kit::Node*> named(std::string_view prefix) const {
    std::vector<const kit::Node*> out;
    for (const auto* n : nodes)
      if (n->id.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
  }
};

TEST_F(MainWindowGtk, TheCursorRowAndAMarkedRowArePaintedAndANewRootAppearsAtOnce) {
  Uuid first = put("first row");
  Uuid second = put("second row");
  api::CellRecord marked = **other.get_cell(put("marked row"));
  marked.properties.marked = true;
  ASSERT_TRUE(other.save_cell_records({marked}));
  // Read cells: an unread one's bar would cover the mark's.
  for (const auto& id : {first, second, marked.id}) ASSERT_TRUE(other.mark_cell_read(id));
  Uuid page;
  {
    auto conn = connect();
    ASSERT_TRUE(queries::init_database(conn));
    page = *queries::create_page(conn, "Rows", std::nullopt);
    for (const auto& root : {first, second, marked.id})
      ASSERT_TRUE(queries::add_page_root(conn, page, root));
    nlohmann::ordered_json value = {{"current_page_id", page.to_string()}};
    ASSERT_TRUE(queries::save_app_data(conn, std::string(kCurrentPageKey), value));
  }
  auto manager = open_main_window();
  ASSERT_TRUE(manager);
  auto handle = *manager->window();
  auto view = *handle.root(app());
  ASSERT_TRUE(wait_for([&] { return app().read(view).current_page() == page; }, "page restored"));
  auto editor = *app().read(view).current_page_editor();
  kit::Window* window = app().window(handle.id());
  ASSERT_TRUE(wait_for([&] { return Drawn(*window).around("row-content-", "marked row"); },
                       "the rows drawn"));
  ASSERT_TRUE(wait_painted(handle));
  (void)handle.update(app(), [&](kit::Window& w, kit::App& a) {
    a.read(editor).focus_handle().focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return window->is_active(); }, "window active"));
  ASSERT_TRUE(wait_painted(handle));

  // A point inside each row's content, right of its text, and the left edge of each row.
  struct Probe {
    int x, y, left;
  };
  auto probe = [&](std::string_view text) {
    Drawn drawn(*window);
    const kit::Node* column = drawn.around("row-content-", text);
    const kit::Node* row = drawn.around("flat-cell-", text);
    EXPECT_TRUE(column && row) << text;
    if (!column || !row) return Probe{0, 0, 0};
    const auto& b = column->layout.bounds;
    return Probe{static_cast<int>(b.right() - 12), static_cast<int>(b.center().y),
                 static_cast<int>(row->layout.bounds.left())};
  };
  const Probe p1 = probe("first row"), p2 = probe("second row"), p3 = probe("marked row");
  GdkPixbuf* before = screenshot(handle, "rows-first-selected");
  ASSERT_TRUE(before);
  ASSERT_TRUE(xdotool({"key", "j"}));
  ASSERT_TRUE(wait_for(
      [&] {
        return app().read(editor).selection().selected() ==
               cells_editor::PathIdentifier::root(second);
      },
      "j moved the cursor"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* after = screenshot(handle, "rows-second-selected");
  ASSERT_TRUE(after);
  using kit::gtk_test::near;
  using kit::gtk_test::pixel;
  const Rgb cursor = pixel(after, p2.x, p2.y);
  EXPECT_FALSE(near(cursor, pixel(before, p2.x, p2.y), 4)) << "the row looks as before j";
  EXPECT_FALSE(near(cursor, pixel(after, p1.x, p1.y), 4)) << "the row above looks the same";
  EXPECT_FALSE(near(cursor, pixel(after, p3.x, p3.y), 4)) << "the row below looks the same";
  EXPECT_TRUE(near(pixel(after, p1.x, p1.y), pixel(before, p3.x, p3.y), 4))
      << "the row left by the cursor looks like any other row";
  // The marked row's bar: 3 px of the mark's blue at its left edge; none on the others.
  const Rgb mark{0x3B, 0x82, 0xF6};
  EXPECT_TRUE(near(pixel(after, p3.left + 1, p3.y), mark, 24));
  EXPECT_FALSE(near(pixel(after, p2.left + 1, p2.y), mark, 24));
  EXPECT_FALSE(near(pixel(after, p3.left + 6, p3.y), mark, 24)) << "the bar is 3 px wide";
  g_object_unref(before);
  g_object_unref(after);

  // cmd-n: the new root's row, and the separator above it, are painted with no further input.
  const std::size_t separators = Drawn(*window).named("separator-").size();
  ASSERT_EQ(separators, 2u);
  ASSERT_TRUE(xdotool({"key", "super+n"}));
  ASSERT_TRUE(
      wait_for([&] { return app().read(editor).editing().is_editing(); }, "the new root edited"));
  ASSERT_TRUE(wait_for([&] { return Drawn(*window).named("separator-").size() == 3; },
                       "the new root's row drawn"));
  ASSERT_TRUE(wait_painted(handle));
  GdkPixbuf* added = screenshot(handle, "rows-new-root");
  ASSERT_TRUE(added);
  const Rgb divider{0xE5, 0xE5, 0xE5};
  for (const kit::Node* separator : Drawn(*window).named("separator-")) {
    // The 1 px line at the top of the separator, wherever its edge rounds to.
    const auto& b = separator->layout.bounds;
    const int x = static_cast<int>(b.center().x), y = static_cast<int>(b.top());
    EXPECT_TRUE(near(pixel(added, x, y), divider, 10) || near(pixel(added, x, y + 1), divider, 10))
        << "a separator at y " << b.top() << " is not painted";
  }
  g_object_unref(added);
}

TEST_F(MainWindowGtk, TheWindowsOwnTitleBarIsItsOnlyOneAndOpensTheApplicationMenu) {
  main::register_menu_actions(app().actions());
  main::set_application_menu(app());
  auto manager = open_main_window();
  ASSERT_TRUE(manager);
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
