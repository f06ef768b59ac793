// The sidebar over a fresh local database: tree order, hidden orphans, the selection keys'
// movement, expanded folders kept in the application data, and the inline rename.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/app_data.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/main_window/sidebar.hpp"
#include "src/ui/main_window/sidebar_ops.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "tests/ui/main_window/fixture.hpp"

namespace ulvane::ui::main_window::sidebar {
namespace {

using testing::LocalDb;

// Runs the file sidebar in a test window over a fresh local database, and checks it by its drawn
// rows, its state, the events it emits and the application data it saves. A test fills the
// database, calls open(), then changes the sidebar through update() or simulated input; rows added
// later show after a refresh. Emitted events collect in one list in order, so tests compare its
// last entry or its size. The tests after the fixture's own need no window: they cover the drop
// rules and the access to the database file while another thread writes to it.
class SidebarTest : public ::testing::Test {
 protected:
  SidebarTest() {
    register_sidebar_actions(t.app().actions());
    init(t.app());
  }
  // Rows created before this call are in the first tree. The subscription starts after the sidebar
  // is built, so events holds only what comes later.
  void open() {
    win = t.open_window<FileSidebar>([&](kit::Window&, kit::App& app) {
      return app.new_entity<FileSidebar>(
          [&](kit::Context<FileSidebar>& cx) { return FileSidebar(db.path(), cx); });
    });
    sidebar = *win.root(t.app());
    t.app()
        .subscribe<SidebarEvent>(sidebar,
                                 [this](const SidebarEvent& e, kit::App&) { events.push_back(e); })
        .detach();
  }
  // Runs fn inside an entity update and then drains the waiting work, so that events emitted by fn
  // have arrived when the caller checks them.
  template <typename F>
  void update(F&& fn) {
    t.app().update(sidebar, [&](FileSidebar& s, kit::Context<FileSidebar>& cx) { fn(s, cx); });
    t.run_until_parked();
  }
  void move(int delta) {
    update([&](FileSidebar& s, auto& cx) { s.move_sidebar_selection(delta, cx); });
  }
  const FileSidebar& state() { return t.app().read(sidebar); }
  // The rows as the window draws them, top to bottom: each name indented two spaces per
  // level the row is drawn inset (16 px a level).
  std::vector<std::string> rows() {
    // The list is rebuilt from the positions of the drawn elements and not from the sidebar's
    // items, so a wrong inset or order on screen fails the test.
    t.draw(win);
    kit::ElementQuery drawn = t.query(win);
    std::vector<std::pair<float, std::string>> found;
    constexpr std::string_view kRow = "sidebar-row-";
    for (const auto* row : drawn.all()) {
      // Rows that were not painted are left out, so the result is what can be seen and not the
      // whole tree.
      if (!row->layout.painted || !row->id.starts_with(kRow)) continue;
      const kit::Bounds& at = row->layout.bounds;
      // Row and chevron share the id after their prefixes. Each painted row must have a chevron,
      // pages included, because its place gives the level.
      const auto* chevron = drawn.by_id("sidebar-chevron-" + row->id.substr(kRow.size()));
      EXPECT_TRUE(chevron) << row->id;
      if (!chevron) continue;
      // The chevron stands 8 px inside the row at level 0 and 16 px further for each level. At 40
      // px from the row's left edge this gives (40 - 8) / 16 = 2, so the name gets four spaces.
      // Rounding absorbs small float errors.
      const auto level = static_cast<std::size_t>(
          std::lround((chevron->layout.bounds.left() - at.left() - 8.f) / 16.f));
      std::string name;
      // The first painted text whose centre lies in the row is taken as the name; later texts in
      // the same row are ignored.
      for (const auto* text : drawn.all())
        if (text->kind == kit::Node::Kind::Text && text->layout.painted &&
            at.contains(text->layout.bounds.center())) {
          name = text->text();
          break;
        }
      found.emplace_back(at.top(), std::string(2 * level, ' ') + name);
    }
    // Pairs sort by their top edge first, so the result runs down the screen whatever order the
    // elements were found in.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [top, text] : found) out.push_back(std::move(text));
    return out;
  }
  std::string selected_name() {
    auto item = state().selected_item();
    return item ? item->name : "none";
  }
  // Reads through a connection of its own, so it sees what the sidebar has really written to the
  // file. An empty result means that the key was never saved.
  std::optional<nlohmann::ordered_json> saved_expanded() {
    auto conn = db.connect();
    auto value = ulv_server::queries::get_app_data(conn, std::string(kExpandedFoldersKey));
    EXPECT_TRUE(value.ok());
    return *value;
  }
  // Replaces the whole value of the key. A failed ASSERT here leaves only this helper, and the
  // test goes on.
  void save_expanded(const nlohmann::ordered_json& value) {
    auto conn = db.connect();
    ASSERT_TRUE(ulv_server::queries::save_app_data(conn, std::string(kExpandedFoldersKey), value));
  }

  // Declared before the app, so it is built first and destroyed last: the database outlives the
  // sidebar that reads it.
  LocalDb db;
  kit::TestApp t;
  kit::WindowHandle<FileSidebar> win;
  kit::Entity<FileSidebar> sidebar;
  std::vector<SidebarEvent> events;
};

TEST_F(SidebarTest, FoldersBeforePagesOldestFirstAndOrphansHidden) {
  auto work = db.folder("work");
  // Made before "home" but expected after it, because folders come before pages whatever their
  // age. In the same way "sub" is younger than "w1" and still stands above it.
  db.page("loose");
  auto home = db.folder("home");
  db.page("w1", work);
  auto sub = db.folder("sub", work);
  db.page("w2", work);
  db.page("deep", sub);
  // This folder holds a page and a folder with a page of its own, so hiding has to reach two
  // levels down.
  auto gone = db.folder("gone");
  auto orphan = db.folder("orphan", gone);
  db.page("orphan page", orphan);
  db.page("page in gone", gone);
  auto conn = db.connect();
  // Only the folder's own row: its live children must vanish with it all the same.
  ASSERT_TRUE(
      conn.execute("UPDATE folders SET deleted_at = created_at WHERE id = ?1", gone.to_string()));
  save_expanded({{"folder_ids", {work.to_string(), sub.to_string()}}});
  open();

  // "work" and "sub" are expanded, so their contents show, each level two spaces further in.
  // Nothing from the deleted folder appears, not even as a top-level row.
  EXPECT_EQ(rows(), (std::vector<std::string>{"work", "  sub", "    deep", "  w1", "  w2", "home",
                                              "loose"}));
  EXPECT_TRUE(find_item(state().items(), orphan) == nullptr);
  EXPECT_EQ(collect_folder_ids(state().items()), (FolderIdSet{work, sub, home}));
  // The outer optional tells whether the item was found, the inner one names its parent. "sub"
  // gives "work", a top-level folder gives a found item with no parent, and the hidden orphan
  // gives nothing at all.
  EXPECT_EQ(find_item_parent(state().items(), sub), std::optional<std::optional<Uuid>>(work));
  // std::in_place builds an outer optional that holds an empty inner one. Passing std::nullopt
  // would make the outer one empty, which means "not found".
  EXPECT_EQ(find_item_parent(state().items(), work),
            std::optional<std::optional<Uuid>>(std::in_place));
  EXPECT_EQ(find_item_parent(state().items(), orphan), std::nullopt);
  EXPECT_FALSE(contains_page(state().items(), work)) << "a folder is not a page";
  (void)home;
}

TEST_F(SidebarTest, SelectionMovesOverVisibleRowsAndOpensPagesOnly) {
  auto folder = db.folder("folder");
  auto inner = db.page("inner", folder);
  auto first = db.page("first");
  auto last = db.page("last");
  open();
  // "inner" is missing because its folder starts collapsed.
  ASSERT_EQ(rows(), (std::vector<std::string>{"folder", "first", "last"}));

  move(+1);  // nothing selected: down takes the first row, a folder, which opens nothing
  EXPECT_EQ(selected_name(), "folder");
  EXPECT_TRUE(events.empty());
  // From row 0 a step of 5 would pass the last row, index 2, so it stops there. Only that row's
  // page is opened.
  move(+5);  // clamped to the last row
  EXPECT_EQ(selected_name(), "last");
  EXPECT_EQ(events, (std::vector<SidebarEvent>{event::OpenPage{last}}));
  move(+1);  // already last: nothing, not even an event
  EXPECT_EQ(events.size(), 1u);
  move(-1);
  EXPECT_EQ(selected_name(), "first");
  EXPECT_EQ(events.back(), SidebarEvent{event::OpenPage{first}});

  // A selection hidden in a collapsed folder cannot be moved from.
  update([&](FileSidebar& s, auto& cx) { s.expand_folder(folder, cx); });
  update([&](FileSidebar& s, auto& cx) { s.select(inner, cx); });
  // toggle_selected_folder acts on the selection, so the folder has to be selected again before it
  // can be collapsed over "inner".
  update([&](FileSidebar& s, auto& cx) { s.select(folder, cx); });
  update([&](FileSidebar& s, auto& cx) { s.toggle_selected_folder(cx); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"folder", "first", "last"}));
  EXPECT_EQ(events.back(), SidebarEvent{event::ToggleFolder{folder}});
  update([&](FileSidebar& s, auto& cx) { s.select(inner, cx); });
  // Counted after the select, so that only events from the two moves could change it.
  auto before = events.size();
  move(+1);
  move(-1);
  EXPECT_EQ(selected_name(), "inner");
  EXPECT_EQ(events.size(), before);
}

TEST_F(SidebarTest, EmptyTreeMovesNothing) {
  open();
  move(+1);
  move(-1);
  EXPECT_EQ(state().selected(), std::nullopt);
  EXPECT_TRUE(events.empty());
  // With nothing selected, up takes the last row.
  db.page("a");
  db.page("b");
  // The open sidebar does not show the new pages until it is refreshed.
  update([](FileSidebar& s, auto& cx) { s.refresh(cx); });
  move(-1);
  EXPECT_EQ(selected_name(), "b");
}

TEST_F(SidebarTest, ExpandedFoldersRestoredFromValidIdsOnly) {
  auto kept = db.folder("kept");
  db.page("child", kept);
  // A malformed string, a number and a null stand around the one good id. Each bad entry is
  // skipped by itself, and the rest of the list still counts.
  save_expanded({{"folder_ids", {"not a uuid", 42, kept.to_string(), nullptr}}});
  open();
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{kept});
  EXPECT_EQ(rows(), (std::vector<std::string>{"kept", "  child"}));
}

TEST_F(SidebarTest, ToggleAndPrunePersistTheSet) {
  auto a = db.folder("a");
  auto b = db.folder("b");
  open();
  update([&](FileSidebar& s, auto& cx) { s.select(a, cx); });
  update([&](FileSidebar& s, auto& cx) { s.toggle_selected_folder(cx); });
  update([&](FileSidebar& s, auto& cx) { s.select(b, cx); });
  update([&](FileSidebar& s, auto& cx) { s.toggle_selected_folder(cx); });
  auto saved = saved_expanded();
  ASSERT_TRUE(saved);
  // Only the size is compared, because the order in which a set is written is not fixed.
  EXPECT_EQ((*saved)["folder_ids"].size(), 2u);

  // A refresh that drops nothing writes nothing.
  save_expanded({{"folder_ids", {a.to_string(), b.to_string()}}, {"marker", true}});
  update([](FileSidebar& s, auto& cx) { s.refresh(cx); });
  // The sidebar writes the key with "folder_ids" alone, so the extra "marker" would be gone had
  // the refresh saved again.
  EXPECT_TRUE((*saved_expanded()).contains("marker"));

  // After a folder is deleted, the refresh drops its id and writes the key again.
  auto conn = db.connect();
  // Deleted through another connection, so the sidebar learns of it only by the refresh.
  ASSERT_TRUE(ulv_server::queries::delete_folder(conn, a));
  update([](FileSidebar& s, auto& cx) { s.refresh(cx); });
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{b});
  // The whole value is compared: the id of "a" is gone, and so is "marker", which shows that the
  // key was written anew.
  EXPECT_EQ(*saved_expanded(), (nlohmann::ordered_json{{"folder_ids", {b.to_string()}}}));

  // A fresh sidebar reads the same set back.
  t.app().update(sidebar, [&](FileSidebar&, kit::Context<FileSidebar>& cx) {
    // A second sidebar, built only for this line, has no memory of the first and must get the set
    // from the database.
    EXPECT_EQ(FileSidebar(db.path(), cx).expanded_folders(), FolderIdSet{b});
  });
}

TEST_F(SidebarTest, FailedReadKeepsExpandedFolders) {
  auto a = db.folder("a");
  save_expanded({{"folder_ids", {a.to_string()}}});
  open();
  ASSERT_EQ(state().expanded_folders(), FolderIdSet{a});

  // The file is out of reach for a moment: the tree shows empty, but nothing is forgotten.
  auto aside = db.path().string() + ".aside";
  // With the file moved away the read fails. Were the empty tree taken for the truth, "a" would
  // count as deleted and be dropped from the expanded set.
  std::filesystem::rename(db.path(), aside);
  update([](FileSidebar& s, auto& cx) { s.refresh(cx); });
  EXPECT_TRUE(state().items().empty());
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{a});
  EXPECT_FALSE(std::filesystem::exists(db.path())) << "the sidebar never creates the file";
  std::filesystem::rename(aside, db.path());

  update([](FileSidebar& s, auto& cx) { s.refresh(cx); });
  EXPECT_EQ(rows(), (std::vector<std::string>{"a"}));
  // The saved value still names "a", so neither the failed refresh nor the good one after it lost
  // the folder.
  EXPECT_EQ(*saved_expanded(), (nlohmann::ordered_json{{"folder_ids", {a.to_string()}}}));
}

TEST_F(SidebarTest, RenameConfirmsTrimmedTextAndDropsEmptyOrReplaced) {
  auto page = db.page("old");
  auto other = db.folder("other");
  open();
  // Starting a rename needs the window as well as the sidebar. The draw puts the editor on screen
  // before any key is sent to it.
  auto start = [&](const Uuid& id, SidebarItemKind kind, const std::string& text) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(sidebar, [&](FileSidebar& s, kit::Context<FileSidebar>& cx) {
        s.start_rename(id, kind, text, w, cx);
      });
    });
    t.draw(win);
  };
  // Replaces the editor's whole text and then reports the change itself. Works only while a rename
  // is open, since rename() is dereferenced.
  auto type = [&](const std::string& text) {
    t.app().update(state().rename()->editor,
                   [&](kit::editor::EditorView& view, kit::Context<kit::editor::EditorView>& cx) {
                     view.editor().set_text(text);
                     view.changed(cx);
                   });
  };

  start(page, SidebarItemKind::Page, "old");
  EXPECT_EQ(state().selected(), page);
  // U+3000 is the wide ideographic space, so trimming has to know more than ASCII white space. The
  // space inside "new name" stays.
  type(" \u3000 new name\t ");
  t.simulate_keystrokes(win, "enter");
  EXPECT_EQ(state().rename(), std::nullopt);
  EXPECT_EQ(
      events,
      (std::vector<SidebarEvent>{event::RenameItem{SidebarItemKind::Page, page, "new name"}}));

  // Only white space renames nothing.
  start(page, SidebarItemKind::Page, "old");
  type("   ");
  t.simulate_keystrokes(win, "enter");
  // Still the one event from the first rename: enter closed this one without asking for an empty
  // name.
  EXPECT_EQ(events.size(), 1u);

  // A second rename replaces the first without saving it.
  start(page, SidebarItemKind::Page, "first");
  start(other, SidebarItemKind::Folder, "other");
  type("renamed");
  t.simulate_keystrokes(win, "enter");
  EXPECT_EQ(events.back(),
            (SidebarEvent{event::RenameItem{SidebarItemKind::Folder, other, "renamed"}}));
  // One more than before: had replacing the page's rename also saved it, there would be three.
  EXPECT_EQ(events.size(), 2u);

  // Focus leaving the editor confirms it too.
  start(page, SidebarItemKind::Page, "by focus");
  (void)win.update(
      t.app(), [&](kit::Window& w, kit::App& app) { app.read(sidebar).focus_handle().focus(w); });
  // No key is pressed here. The draw and the drain after the focus has moved are enough to confirm
  // the rename with the text it started with.
  t.draw(win);
  t.run_until_parked();
  EXPECT_EQ(state().rename(), std::nullopt);
  EXPECT_EQ(events.back(),
            (SidebarEvent{event::RenameItem{SidebarItemKind::Page, page, "by focus"}}));
}

TEST_F(SidebarTest, RenamingARowOutOfViewScrollsToItsEditor) {
  Uuid last;
  // Rows go oldest first, so the page made last is the bottom one of 120, far below what the
  // window shows.
  for (int i = 0; i < 120; ++i) last = db.page(fmt::format("page {}", i));
  open();
  ASSERT_FALSE(t.query(win).by_id("sidebar-row-" + last.to_string())) << "starts out of view";
  (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
    app.update(sidebar, [&](FileSidebar& s, kit::Context<FileSidebar>& cx) {
      s.start_rename(last, SidebarItemKind::Page, "page 119", w, cx);
    });
  });
  // The enter key can reach the editor only once its row is drawn, so the event checked below also
  // proves that the list scrolled to it.
  t.draw(win);
  t.run_until_parked();
  t.simulate_keystrokes(win, "enter");
  EXPECT_EQ(state().rename(), std::nullopt);
  EXPECT_EQ(
      events,
      (std::vector<SidebarEvent>{event::RenameItem{SidebarItemKind::Page, last, "page 119"}}));
}

TEST_F(SidebarTest, CopiesTheIdOfASelectedPageOnly) {
  auto folder = db.folder("folder");
  auto page = db.page("page");
  open();
  toasts::init_global_toast_container(t.app());
  // Reads the messages anew on each call, so the same lambda serves before and after a copy.
  auto toasts = [&] {
    std::vector<std::string> shown;
    for (const auto& toast : t.app().read(*toasts::global_toast_container(t.app())).toasts())
      shown.push_back(t.app().read(toast).message());
    return shown;
  };
  update([&](FileSidebar& s, auto& cx) { s.select(folder, cx); });
  update([](FileSidebar& s, auto& cx) { s.copy_selected_page_id(cx); });
  // No text at all, as opposed to an empty one: copying with a folder selected leaves the
  // clipboard untouched.
  EXPECT_EQ(t.app().read_clipboard_text(), std::nullopt);
  EXPECT_TRUE(toasts().empty());

  update([&](FileSidebar& s, auto& cx) { s.select(page, cx); });
  update([](FileSidebar& s, auto& cx) { s.copy_selected_page_id(cx); });
  EXPECT_EQ(t.app().read_clipboard_text(), "page id: " + page.to_string());
  EXPECT_EQ(toasts(), std::vector<std::string>{"page id: " + page.to_string()});
}

TEST_F(SidebarTest, KeysAndClicksDriveTheTree) {
  auto folder = db.folder("folder");
  auto page = db.page("page");
  open();
  auto focus_sidebar = [&] {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) { state().focus_handle().focus(w); });
  };
  focus_sidebar();
  // Without a selection the key must not open an editor, as there is no row to put it on.
  t.simulate_keystrokes(win, "shift-r");  // nothing selected: nothing to rename
  EXPECT_EQ(state().rename(), std::nullopt);
  t.simulate_keystrokes(win, "j");
  EXPECT_EQ(selected_name(), "folder");
  t.simulate_keystrokes(win, "enter");  // a folder toggles
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{folder});
  // Toggling by key saves the set just as toggling by method does.
  EXPECT_EQ((*saved_expanded())["folder_ids"][0], folder.to_string());
  // Space toggles like enter, so the folder opened a moment ago closes again.
  t.simulate_keystrokes(win, "space");
  EXPECT_TRUE(state().expanded_folders().empty());
  t.simulate_keystrokes(win, "j enter");
  // Moving onto the page with "j" only opens it; enter also asks for the focus to go there, which
  // is a different event.
  EXPECT_EQ(events.back(), SidebarEvent{event::OpenPageAndFocus{page}});

  // Escape drops the rename without a word; the focus coming back confirms nothing.
  t.simulate_keystrokes(win, "shift-r");
  ASSERT_TRUE(state().rename());
  EXPECT_EQ(state().rename()->id, page);
  auto before = events.size();
  // Escape takes the editor away and the focus moves, which would confirm a rename still open. The
  // draw and drain that follow give such a late confirmation the chance to show itself.
  t.simulate_keystrokes(win, "escape");
  t.draw(win);
  t.run_until_parked();
  EXPECT_EQ(state().rename(), std::nullopt);
  EXPECT_EQ(events.size(), before);

  // A click on a folder row toggles it; on a page row it opens the page.
  t.draw(win);
  // The click lands on the centre of the row as last drawn, hence the draw before it.
  t.simulate_click(win, t.center_of(win, "sidebar-row-" + folder.to_string()));
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{folder});
  EXPECT_EQ(events.back(), SidebarEvent{event::ToggleFolder{folder}});
  t.draw(win);
  t.simulate_click(win, t.center_of(win, "sidebar-row-" + page.to_string()));
  EXPECT_EQ(events.back(), SidebarEvent{event::OpenPage{page}});
  EXPECT_EQ(state().selected(), page);
}

TEST_F(SidebarTest, RowMenusAskBeforeDeleting) {
  auto folder = db.folder("folder");
  auto page = db.page("page");
  open();
  // Separators appear as "---", so the grouping of the menu is compared along with its labels.
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& e : t.app().read(state().context_menu()->menu).entries())
      out.push_back(e.separator ? "---" : e.label);
    return out;
  };
  // Confirms the entry by its index among all entries, separators included: "Delete" in a page's
  // menu is index 2, after "Rename" and the separator. The menu must be open. An unknown label
  // fails the ASSERT, which leaves only this lambda.
  auto choose = [&](const std::string& label) {
    const auto& entries = t.app().read(state().context_menu()->menu).entries();
    std::size_t index = 0;
    while (index < entries.size() && entries[index].label != label) ++index;
    ASSERT_LT(index, entries.size()) << label;
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(state().context_menu()->menu,
                 [&](kit::ContextMenu& m, kit::Context<kit::ContextMenu>& cx) {
                   m.confirm(index, w, cx);
                 });
    });
    t.run_until_parked();
    t.draw(win);
  };
  // Pressing the right button is enough to open the menu; no release is sent.
  auto right_click = [&](const Uuid& id) {
    t.simulate_mouse_down(win, t.center_of(win, "sidebar-row-" + id.to_string()),
                          kit::MouseButton::Right);
    t.run_until_parked();
    t.draw(win);
  };

  right_click(page);
  EXPECT_EQ(state().selected(), page);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Rename", "---", "Delete"}));
  // "page" is the second row, so a "k" that got through to the sidebar would have moved the
  // selection up to "folder".
  t.simulate_keystrokes(win, "k");  // keys stay with the menu
  EXPECT_EQ(state().selected(), page);
  choose("Delete");
  EXPECT_EQ(state().context_menu(), std::nullopt);
  auto prompts = t.prompts(win);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].message, "Delete page \"page\"?");
  EXPECT_EQ(prompts[0].detail, "Delete \"page\"? The underlying cells are NOT deleted.");
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  // Answers are indexes into the prompt's buttons: 1 is "Cancel" here, and 0 further down is
  // "Delete".
  t.answer_prompt(win, 1);
  t.run_until_parked();
  // This also shows that selecting a row by right click opens no page, since that would have left
  // an event.
  EXPECT_TRUE(events.empty()) << "cancelled";

  right_click(folder);
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"New Page", "New Folder", "---", "Rename", "---", "Delete"}));
  choose("Delete");
  // The cancelled prompt is no longer listed, so the new one is at index 0.
  EXPECT_EQ(t.prompts(win).at(0).message, "Delete folder \"folder\"?");
  t.answer_prompt(win, 0);
  t.run_until_parked();
  EXPECT_EQ(events,
            (std::vector<SidebarEvent>{event::DeleteItem{SidebarItemKind::Folder, folder}}));

  // A folder's new page opens the folder first.
  right_click(folder);
  choose("New Page");
  // The folder was collapsed until now; opening it first lets a page made inside it be seen.
  EXPECT_EQ(state().expanded_folders(), FolderIdSet{folder});
  EXPECT_EQ(events.back(), SidebarEvent{event::CreatePage{folder}});
}

TEST(SidebarDrops, ResolvedIntoMovesOrRefused) {
  LocalDb db;
  auto a = db.folder("a");
  auto a1 = db.folder("a1", a);
  auto a11 = db.folder("a11", a1);
  auto b = db.folder("b");
  auto in_a = db.page("in a", a);
  auto in_a11 = db.page("in a11", a11);
  auto in_b = db.page("in b", b);
  auto top = db.page("top");
  kit::BackgroundExecutor pool(1);
  // The tree is loaded straight from the file, without a window, because the drop rules need only
  // the items.
  auto items = load_sidebar_data(db.path(), pool, CountsRead::queued).items;
  // Copies the item out of the tree. The id must be in it, as the result of the search is
  // dereferenced unchecked.
  auto node = [&](const Uuid& id) { return *find_item(items, id); };
  auto dragged = [&](const Uuid& id) {
    auto n = node(id);
    return DraggedSidebarItem{n.name, n.id, n.kind};
  };
  using Move = std::optional<event::MoveItem>;
  const auto F = SidebarItemKind::Folder;
  const auto P = SidebarItemKind::Page;
  // The item is dragged onto the row. An empty expected value means that the drop is refused; a
  // move whose target is empty means the top level.
  struct Case {
    const char* what;
    Uuid item, row;
    Move expected;
  } cases[] = {
      {"page onto a folder row", top, b, event::MoveItem{P, top, b}},
      {"page onto a page in another folder", in_a, in_b, event::MoveItem{P, in_a, b}},
      {"page onto a page of its own folder", in_a, in_a, std::nullopt},
      {"page in a folder onto a top-level page", in_b, top, event::MoveItem{P, in_b, std::nullopt}},
      {"folder onto its own row", a, a, std::nullopt},
      {"folder onto a subfolder two levels down", a, a11, std::nullopt},
      {"folder onto a page deep inside it", a, in_a11, std::nullopt},
      {"folder onto a page directly inside it", a, in_a, std::nullopt},
      {"top-level folder onto a top-level page", b, top, std::nullopt},
      {"inner folder onto a top-level page", a1, top, event::MoveItem{F, a1, std::nullopt}},
      {"folder onto an unrelated folder", a, b, event::MoveItem{F, a, b}},
      {"subfolder onto its own parent", a11, a1, std::nullopt},
      {"subfolder onto its grandparent", a11, a, event::MoveItem{F, a11, a}},
  };
  // A page row stands for the folder that holds it: "in a" dropped on "in b" goes to "b". Refused
  // are drops that change nothing, such as "a11" on its parent "a1", and drops of a folder into
  // itself or its own descendants, such as "a" on "a11", which would cut that branch off in a
  // loop.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_row_drop(items, dragged(c.item), node(c.row)), c.expected) << c.what;
  }
  // The free area means the top level: nested items move out to it, while "top" is there already
  // and is refused. So is an id that is not in the tree.
  EXPECT_EQ(resolve_area_drop(items, dragged(in_a)),
            (Move{event::MoveItem{P, in_a, std::nullopt}}));
  EXPECT_EQ(resolve_area_drop(items, dragged(a1)), (Move{event::MoveItem{F, a1, std::nullopt}}));
  EXPECT_EQ(resolve_area_drop(items, dragged(top)), std::nullopt);
  EXPECT_EQ(resolve_area_drop(items, DraggedSidebarItem{"gone", Uuid::generate_v4(), P}),
            std::nullopt);
}

TEST(LocalDatabase, WaitsOnLocksAndNeverCreatesTheFile) {
  LocalDb db;
  auto conn = backend::open_local_database(db.path());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto stmt = conn->prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  // In milliseconds: a connection that finds the file locked retries for at least two seconds
  // before it gives up.
  EXPECT_GE(*stmt->int64(0), 2000);

  // The directory exists and only the file does not, so opening fails for that reason alone.
  // SQLite's plain open would create the file.
  auto missing = db.path().parent_path() / "missing.sqlite";
  EXPECT_FALSE(backend::open_local_database(missing).ok());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The server writes to the file all the time. A folder move reads the parent chain before it
// writes; read in a plain transaction, a server write in between made the move fail at once
// with "database is locked" instead of waiting its turn.
TEST(LocalDatabase, FolderMovesAndDeletesWaitForAServerThatKeepsWriting) {
  LocalDb db;
  const Uuid a = db.folder("a");
  const Uuid b = db.folder("b");
  const Uuid doomed = db.folder("doomed");
  // Gives the doomed folder a child, so that the delete has more than one row to mark.
  db.folder("inside", doomed);

  // Shared by both threads, hence atomic: one stops the server loop, the other tells the moving
  // side how much has been written.
  std::atomic<bool> done = false;
  std::atomic<int> server_writes = 0;
  std::thread server([&] {
    auto conn = db.connect();
    while (!done) {
      // An immediate transaction takes SQLite's write lock at its start, so this thread meets the
      // moves at the lock and not halfway through its own work.
      auto wrote = ulv_server::db::in_transaction(
          conn, ulv_server::db::TransactionMode::Immediate, [&](auto& c) {
            return ulv_server::queries::save_app_data(c, "server_counter",
                                                      nlohmann::ordered_json(server_writes.load()));
          });
      EXPECT_TRUE(wrote.ok()) << wrote.error();
      ++server_writes;
      // A real server writes in bursts, not in a loop that never lets go of the file: a short
      // breath keeps this writer from starving the other side's busy wait on a loaded machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Keep moving until the server has written many times during the moves.
  base::Result<void> moved;
  int moves = 0;
  // Runs for at least 50 moves and goes on until the server too has written 50 times, so the two
  // sides really overlap. The first failed move ends it, and its error is reported below.
  while (moved.ok() && (moves < 50 || server_writes < 50)) {
    // Even rounds put "b" into "a" and odd ones take it back to the top level, so each move has a
    // real change to write.
    moved = sidebar_ops::move_item(db.path(), SidebarItemKind::Folder, b,
                                   moves % 2 == 0 ? std::optional<Uuid>(a) : std::nullopt);
    ++moves;
    // A person moves folders one at a time: without a breath, this side re-takes the file the
    // moment it lets go, and on a loaded machine the server's busy wait can run out instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto deleted = sidebar_ops::delete_item(db.path(), SidebarItemKind::Folder, doomed);
  // The thread is stopped and joined before the ASSERTs. One that failed earlier would leave the
  // test with the thread still joinable, and its destructor would end the whole program.
  done = true;
  server.join();
  ASSERT_TRUE(moved.ok()) << "move " << moves << ": " << moved.error();
  ASSERT_TRUE(deleted.ok()) << deleted.error();

  auto conn = db.connect();
  auto stmt = conn.prepare("SELECT COUNT(*) FROM folders WHERE deleted_at IS NOT NULL");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  // "doomed" and the folder "inside" it; "a" and "b" stay live after all the moves.
  EXPECT_EQ(*stmt->int64(0), 2);
}

}  // namespace
}  // namespace ulvane::ui::main_window::sidebar
