// The main window over the server's own database file, with a real server in-process: sidebar
// requests carried out in the database, pages opened and remembered, the title and the status
// bar.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/src/queries/app_data.hpp"
#include "src/api/client.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/main_window/status_bar.hpp"
#include "tests/support/test_server.hpp"
#include "tests/ui/main_window/fixture.hpp"
#include "tests/ui/main_window/window_fixture.hpp"

namespace ulvane::ui::main_window {
namespace {

// Drives the main window with sidebar events, simulated input and manager calls, and compares what
// the window holds, what the sidebar lists and what the database stores. Rows are created before
// the window opens, so its first load can find them. A later write through a connection of the
// test's own acts as another client: the window keeps its old value until something makes it read
// again, and several checks rest on that gap. The manager is tested apart from this, as it hides
// its window on close and shows it again.
TEST_F(MainWindowTest, NewPageIsOpenedLastAndRenamedInPlace) {
  auto existing = db.page("existing");
  open();
  send(event::CreatePage{});
  ASSERT_TRUE(state().current_page());
  const Uuid created = *state().current_page();
  EXPECT_EQ(state().current_page_title(), "Untitled");
  const auto& items = bar().items();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back()->id, created) << "after every top-level page";
  EXPECT_TRUE(sidebar::find_item(items, existing));

  // The render took the pending rename: the sidebar edits the new row, all of it selected.
  EXPECT_EQ(state().pending_sidebar_rename(), std::nullopt);
  ASSERT_TRUE(bar().rename());
  EXPECT_EQ(bar().rename()->id, created);
  EXPECT_EQ(bar().selected(), created);
  const auto& editor = t.app().read(bar().rename()->editor).editor();
  // copy_text gives the selected text, so getting the whole title back shows that all of it is
  // selected.
  EXPECT_EQ(editor.copy_text(), "Untitled");

  t.simulate_keystrokes(win, "enter");
  t.run_until_parked();
  EXPECT_EQ(bar().rename(), std::nullopt);
  EXPECT_EQ(title_in_db(created), "Untitled");
  EXPECT_EQ(state().current_page_title(), "Untitled");
}

TEST_F(MainWindowTest, NewFolderInsideAFolderComesLastAndOpensNoPage) {
  auto parent = db.folder("parent");
  db.folder("older", parent);
  db.page("p", parent);
  open();
  send(event::CreateFolder{parent});
  auto item = sidebar::find_item(bar().items(), parent);
  ASSERT_TRUE(item);
  // Stops the test here if the count is off, since the children are indexed next. Folders are
  // listed before pages, so the new one goes between the older folder and the page.
  ASSERT_EQ(item->children.size(), 3u);
  EXPECT_EQ(item->children[0]->name, "older");
  EXPECT_EQ(item->children[1]->name, "New Folder") << "last of the folders, before the pages";
  EXPECT_EQ(item->children[2]->name, "p");
  EXPECT_EQ(state().current_page(), std::nullopt);
  ASSERT_TRUE(bar().rename());
  EXPECT_EQ(bar().rename()->id, item->children[1]->id);
  EXPECT_EQ(bar().rename()->kind, SidebarItemKind::Folder);
}

TEST_F(MainWindowTest, DeletingWhatHoldsTheOpenPageClosesIt) {
  // The page sits two levels down, so deleting the top folder has to reach it through the folder
  // between them.
  auto top = db.folder("top");
  auto mid = db.folder("mid", top);
  auto open_one = db.page("open one", mid);
  auto bystander = db.page("bystander");
  open();
  open_page(open_one);
  ASSERT_EQ(state().current_page_title(), "open one");

  // Deleting an unrelated page first shows that a delete by itself does not close the open page.
  send(event::DeleteItem{SidebarItemKind::Page, bystander});
  EXPECT_EQ(state().current_page(), open_one);
  EXPECT_EQ(state().current_page_title(), "open one");
  EXPECT_FALSE(sidebar::find_item(bar().items(), bystander));

  send(event::DeleteItem{SidebarItemKind::Folder, top});
  EXPECT_EQ(state().current_page(), std::nullopt);
  EXPECT_EQ(state().current_page_title(), std::nullopt);
  EXPECT_EQ(state().page_editors().count(open_one), 0u);
  EXPECT_EQ(title_in_db(open_one), std::nullopt) << "deleted with its folder";
  EXPECT_TRUE(t.query(win).has_text("Select a page from the sidebar"));
}

TEST_F(MainWindowTest, FolderIsNeverMovedIntoItsOwnSubtree) {
  auto a = db.folder("a");
  auto b = db.folder("b");
  auto page = db.page("page");
  open();
  // Another client puts b under a; the sidebar has not seen it and still offers a under b.
  {
    auto conn = db.connect();
    ASSERT_TRUE(queries::move_folder(conn, b, a));
  }
  // Carrying this out would make a the child of its own child, a loop with neither folder
  // reachable from the top level. The sidebar's tree still has b at the top level, so the refusal
  // cannot rest on that tree.
  send(event::MoveItem{SidebarItemKind::Folder, a, b});
  t.app().update(state().sidebar(), [](sidebar::FileSidebar& s, auto& cx) { s.refresh(cx); });
  auto a_item = sidebar::find_item(bar().items(), a);
  ASSERT_TRUE(a_item);
  EXPECT_EQ(a_item->parent, std::nullopt);
  ASSERT_EQ(a_item->children.size(), 1u);
  EXPECT_EQ(a_item->children[0]->id, b);

  send(event::MoveItem{SidebarItemKind::Page, page, b});
  // The outer optional says whether the item was found and the inner one names its parent, so this
  // is an item found under b.
  EXPECT_EQ(sidebar::find_item_parent(bar().items(), page), std::optional<std::optional<Uuid>>(b));
  send(event::MoveItem{SidebarItemKind::Folder, b, std::nullopt});
  // Built in place, the outer optional holds an empty inner one: found, at the top level. A plain
  // nullopt would mean not found.
  EXPECT_EQ(sidebar::find_item_parent(bar().items(), b),
            std::optional<std::optional<Uuid>>(std::in_place));
}

TEST_F(MainWindowTest, RenamesReachTheTitleOfTheOpenPageOnly) {
  auto shown = db.page("shown");
  auto other_page = db.page("other");
  open();
  open_page(shown);
  send(event::RenameItem{SidebarItemKind::Page, other_page, "other 2"});
  EXPECT_EQ(state().current_page_title(), "shown");
  EXPECT_EQ(sidebar::find_item(bar().items(), other_page)->name, "other 2");
  send(event::RenameItem{SidebarItemKind::Page, shown, "shown 2"});
  EXPECT_EQ(state().current_page_title(), "shown 2");
  EXPECT_TRUE(t.query(win).has_text("shown 2"));

  // The title editor writes only a changed, non-blank name.
  auto confirm_title = [&](const std::string& text) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(view, [&](MainWindow& self, kit::Context<MainWindow>& cx) {
        self.start_title_rename(w, cx);
      });
    });
    // The editor has to be in a drawn frame before the Enter key below can reach it.
    t.draw(win);
    ASSERT_TRUE(state().title_editor());
    t.app().update(state().title_editor()->editor,
                   [&](kit::editor::EditorView& v, kit::Context<kit::editor::EditorView>& cx) {
                     v.editor().set_text(text);
                     v.changed(cx);
                   });
    t.simulate_keystrokes(win, "enter");
    t.run_until_parked();
    EXPECT_EQ(state().title_editor(), std::nullopt);
  };
  {
    auto conn = db.connect();  // changed behind the window's back
    ASSERT_TRUE(queries::rename_page(conn, shown, "elsewhere"));
  }
  // The window still has "shown 2" as the title, so this counts as unchanged. A write here would
  // replace "elsewhere", which is how the test would notice it; the same holds for the blank text
  // after it.
  confirm_title("shown 2");
  confirm_title("  \t ");
  EXPECT_EQ(title_in_db(shown), "elsewhere");
  // The blanks around the name are cut off before it is written: "  final " is stored as "final".
  confirm_title("  final ");
  EXPECT_EQ(title_in_db(shown), "final");
  EXPECT_EQ(state().current_page_title(), "final");

  // Escape drops the title editor and writes nothing.
  (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
    app.update(view, [&](MainWindow& self, kit::Context<MainWindow>& cx) {
      self.start_title_rename(w, cx);
    });
  });
  t.draw(win);
  t.simulate_keystrokes(win, "escape");
  t.run_until_parked();
  EXPECT_EQ(state().title_editor(), std::nullopt);
  EXPECT_EQ(title_in_db(shown), "final");
}

TEST_F(MainWindowTest, ReopeningAPageReusesItsEditorAndRereadsTheTitle) {
  auto a = db.page("a");
  auto b = db.page("b");
  auto root1 = cell("first root"), root2 = cell("second root");
  add_root(a, root1);
  add_root(a, root2);
  open();
  open_page(a);
  // A copy of the handle, compared after the page is opened again to prove that no second editor
  // was made for it.
  auto editor_a = *state().current_page_editor();
  EXPECT_EQ(t.app().read(editor_a).get_roots(t.app()), (std::vector<Uuid>{root1, root2}));
  // The selection marks this editor: it must still be there after another page was shown in
  // between.
  t.app().update(editor_a, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.selection().select_and_reveal(e, cells_editor::PathIdentifier::root(root2), cx);
  });
  open_page(b);
  EXPECT_TRUE(t.app().read(*state().current_page_editor()).get_roots(t.app()).empty());
  {
    auto conn = db.connect();
    ASSERT_TRUE(queries::rename_page(conn, a, "a renamed"));
  }
  open_page(a);
  EXPECT_EQ(state().page_editors().size(), 2u);
  EXPECT_TRUE(*state().current_page_editor() == editor_a);
  EXPECT_EQ(t.app().read(editor_a).selection().selected(),
            cells_editor::PathIdentifier::root(root2));
  EXPECT_EQ(state().current_page_title(), "a renamed");

  // A page whose title cannot be read leaves no stale title behind.
  auto conn = db.connect();
  // The delete goes straight to the database, while the editor made for b earlier is still kept.
  // Opening b must clear the title "a renamed" left by the page before, and the label then falls
  // back to its default.
  ASSERT_TRUE(queries::delete_page(conn, b));
  open_page(b);
  EXPECT_EQ(state().current_page_title(), std::nullopt);
  EXPECT_EQ(state().title_label(), "Untitled");
}

TEST_F(MainWindowTest, OpenAndFocusSelectsTheFirstRootWhenThereIsOne) {
  auto with_roots = db.page("with roots");
  auto empty = db.page("empty");
  auto root = cell("root");
  add_root(with_roots, root);
  open();
  auto sidebar_focused = [&] {
    bool focused = false;
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
      focused = bar().focus_handle().contains_focused(w);
    });
    return focused;
  };
  (void)win.update(t.app(), [&](kit::Window& w, kit::App&) { bar().focus_handle().focus(w); });
  // The sidebar was given the focus just before. A page without roots has nothing to select, so
  // the focus stays there.
  send(event::OpenPageAndFocus{empty});
  EXPECT_EQ(state().current_page(), empty);
  EXPECT_TRUE(sidebar_focused());

  // With a root, the first one is selected and the focus moves from the sidebar to the page's
  // editor.
  send(event::OpenPageAndFocus{with_roots});
  auto editor = *state().current_page_editor();
  EXPECT_EQ(t.app().read(editor).selection().selected(), cells_editor::PathIdentifier::root(root));
  EXPECT_FALSE(sidebar_focused());
  bool editor_focused = false;
  (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
    editor_focused = t.app().read(editor).focus_handle().contains_focused(w);
  });
  EXPECT_TRUE(editor_focused);
}

TEST_F(MainWindowTest, LastPageIsRestoredOnlyWhileItExists) {
  auto kept = db.page("kept");
  open();
  open_page(kept);
  auto restored = [&] {
    // Opens a further window for each call, so its view starts without the page that the first
    // window shows and a page found in it comes from the saved key.
    auto handle = open_window();
    auto fresh = *handle.root(t.app());
    t.app().update(
        fresh, [](MainWindow& self, kit::Context<MainWindow>& cx) { restore_last_page(self, cx); });
    return t.app().read(fresh).current_page();
  };
  EXPECT_EQ(restored(), kept);

  auto conn = db.connect();
  ASSERT_TRUE(queries::delete_page(conn, kept));
  EXPECT_EQ(restored(), std::nullopt);
  auto saved = *queries::get_app_data(conn, std::string(kCurrentPageKey));
  EXPECT_EQ(saved, (nlohmann::ordered_json{{"current_page_id", kept.to_string()}}))
      << "a skipped restore leaves the key alone";

  // Three shapes that hold no usable id: text that is not an id, a number in place of text, and an
  // array in place of the object. Each must lead to no page.
  for (const auto& junk :
       {nlohmann::ordered_json{{"current_page_id", "nope"}},
        nlohmann::ordered_json{{"current_page_id", 7}}, nlohmann::ordered_json::array()}) {
    ASSERT_TRUE(queries::save_app_data(conn, std::string(kCurrentPageKey), junk));
    EXPECT_EQ(restored(), std::nullopt) << junk.dump();
  }
}

TEST_F(MainWindowTest, RootLeavingThePageEditorLeavesThePage) {
  auto page = db.page("page");
  auto r1 = cell("r1"), r2 = cell("r2");
  add_root(page, r1);
  add_root(page, r2);
  open();
  open_page(page);
  auto editor = *state().current_page_editor();
  // The event is sent in the editor's name without changing the editor, so only the window's
  // handling of it is tested: it must take the root off the page in the database.
  t.app().emit(editor.id(), cells_editor::CellsEditorEvent{
                                cells_editor::CellsEditorEvent::Kind::RootDetached, r1});
  t.run_until_parked();
  EXPECT_EQ(roots_in_db(page), std::vector<Uuid>{r2});
}

TEST_F(MainWindowTest, StatusBarDescribesTheSelectedCell) {
  auto page = db.page("page");
  auto root = cell("root");
  cell("child one", root);
  cell("child two", root);
  add_root(page, root);
  open();
  open_page(page);
  EXPECT_TRUE(t.query(win).has_text("—"));
  auto editor = *state().current_page_editor();
  t.app().update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.selection().select_and_reveal(e, cells_editor::PathIdentifier::root(root), cx);
  });
  // Two rounds, so that work started by the first draw is finished and its result drawn before the
  // text is looked up.
  t.run_until_parked();
  t.draw(win);
  t.run_until_parked();
  t.draw(win);
  const auto& selection = t.app().read(state().status_bar()).selection();
  EXPECT_EQ(selection.loaded_cell_id(), root);
  EXPECT_EQ(selection.info().children_count, 2u);
  EXPECT_TRUE(t.query(win).has_text("2 children"));
  // Cells written by another client are unread: the page's row carries the dot.
  EXPECT_GT(bar().unread_counts().at(page), 0);
  // The dot comes with the frame after the counts are read.
  const std::string dot = "unread-dot-" + page.to_string();
  // Waits at most 1000 rounds of 2 ms, about two seconds of sleep, and stops at the first frame
  // with the dot. The real sleep gives work outside the test's own loop time to finish.
  for (int i = 0; i < 1000 && !t.query(win).by_id(dot); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.run_until_parked();
    t.draw(win);
  }
  EXPECT_TRUE(t.query(win).by_id(dot));
}

}  // namespace
}  // namespace ulvane::ui::main_window

namespace ulvane::ui::main_window {
namespace {

TEST_F(MainWindowTest, ManagerKeepsOneWindowAndHidesItOnClose) {
  MainWindowManager manager(db.path());
  manager.refresh_sidebar(t.app());  // nothing open yet: nothing happens
  manager.reload_current_page_unread(t.app());
  // The id names no cell, yet the call succeeds: with no window open there is nothing to do, and
  // it must not open one.
  EXPECT_TRUE(manager.open_in_reference_pane(Uuid::generate_v4(), t.app()).ok());
  EXPECT_FALSE(manager.is_open());

  auto page = db.page("remembered");
  {
    auto conn = db.connect();
    // Saved before the first open, because that is when the manager restores the last page.
    ASSERT_TRUE(queries::save_app_data(conn, std::string(kCurrentPageKey),
                                       {{"current_page_id", page.to_string()}}));
  }
  ASSERT_TRUE(manager.open_or_focus_window(t.app()).ok());
  t.run_until_parked();
  ASSERT_TRUE(manager.window());
  auto handle = *manager.window();
  auto first = *handle.root(t.app());
  EXPECT_EQ(t.app().read(first).current_page(), page) << "the last page comes back";
  EXPECT_TRUE(manager.is_visible());

  // The close button hides the window; the same view comes back, its page not restored again.
  EXPECT_FALSE(t.simulate_close_request(handle));
  EXPECT_FALSE(manager.is_visible());
  // Hidden but still open: the handle stays usable, so the next open can show the same window
  // again.
  EXPECT_TRUE(manager.is_open());
  EXPECT_FALSE(t.platform_window(handle).is_visible());
  {
    auto conn = db.connect();
    ASSERT_TRUE(queries::save_app_data(conn, std::string(kCurrentPageKey),
                                       {{"current_page_id", Uuid::generate_v4().to_string()}}));
  }
  ASSERT_TRUE(manager.open_or_focus_window(t.app()).ok());
  EXPECT_TRUE(manager.is_visible());
  EXPECT_TRUE(*manager.window() == handle);
  EXPECT_TRUE(*handle.root(t.app()) == first);
  EXPECT_EQ(t.app().read(first).current_page(), page);
  EXPECT_TRUE(t.platform_window(handle).is_visible());

  // "CloseMainWindow" hides it the same way, when the manager is the one the shell holds.
  auto shared = std::make_shared<MainWindowManager>(db.path());
  ASSERT_TRUE(shared->open_or_focus_window(t.app()).ok());
  // Swaps the manager in and keeps the one held before, which is put back at the end so that later
  // tests do not find this one in the global state.
  auto installed = app::state::global_state().with(
      [&](app::state::GlobalState& s) { return std::exchange(s.main_window_manager, shared); });
  ASSERT_TRUE(installed.ok());
  auto shown = *shared->window()->root(t.app());
  (void)shared->window()->update(t.app(), [&](kit::Window& w, kit::App& app) {
    // The action is dispatched from the focused element, so something inside the window needs the
    // focus first.
    app.read(app.read(shown).sidebar()).focus_handle().focus(w);
  });
  t.draw(*shared->window());
  (void)shared->window()->update(
      t.app(), [](kit::Window& w, kit::App&) { w.dispatch_action(actions::CloseMainWindow{}); });
  t.run_until_parked();
  EXPECT_FALSE(shared->is_visible());
  EXPECT_TRUE(shared->is_open());
  EXPECT_FALSE(t.platform_window(*shared->window()).is_visible());
  (void)app::state::global_state().with(
      [&](app::state::GlobalState& s) { s.main_window_manager = *installed; });
}

TEST_F(MainWindowTest, TheTitleBarMovesTheWindowAndADoubleClickIsTheDesktopsOwn) {
  open();
  const kit::Point bar_centre = t.center_of(win, "main-window-titlebar");
  t.simulate_mouse_down(win, bar_centre);
  t.simulate_mouse_up(win, bar_centre);
  EXPECT_EQ(t.platform_window(win).window_moves(), 1);
  EXPECT_EQ(t.platform_window(win).titlebar_double_clicks(), 0);
  // A press with a click count of 2 goes to the desktop's double-click handling instead, so the
  // number of moves stays at 1.
  t.simulate_mouse_down(win, bar_centre, kit::MouseButton::Left, {}, 2);
  EXPECT_EQ(t.platform_window(win).window_moves(), 1);
  EXPECT_EQ(t.platform_window(win).titlebar_double_clicks(), 1);
}

}  // namespace
}  // namespace ulvane::ui::main_window
