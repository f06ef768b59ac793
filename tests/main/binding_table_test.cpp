// Every key the program binds, pressed where a person would press it: start-up's own key map,
// the real windows, typed keys and clicks. A row passes when its binding is the one the press
// reached there and something took the binding's action; a row kept inert passes only while
// nothing does. One program per row, so no row sees what an earlier row did.

#include <set>

#include "kit/editor/editor_view.hpp"
#include "kit/key_dispatch.hpp"
#include "kit/markdown/markdown_element.hpp"
#include "kit/menu.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/settings_window/settings_window.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

// Where a person is when they press a key.
enum class Place {
  PageBrowse,       // the page's rows have the keys
  SearchBrowse,     // the in-page search is on, the rows have the keys again
  SearchBar,        // the in-page search's field
  Editing,          // a cell's text
  Completions,      // a cell's text with its completion menu open
  SearchPanel,      // the search panel's field
  Sidebar,          // the sidebar, after a click on a page
  SidebarRename,    // a sidebar row being renamed
  TitleRename,      // the page title being renamed
  FocusBrowse,      // the focus window's rows
  SettingsField,    // a field of the settings window
  RowMenu,          // a row's context menu
  FullscreenImage,  // the full-screen picture of an image cell
  TaskOverview,     // the task overview over the page's rows
  RowText,          // text of a row selected with the mouse
  DependencyPicker, // the dependency picker of the page's task
};

std::string_view place_name(Place p) {
  static constexpr std::string_view names[] = {
      "PageBrowse",    "SearchBrowse",  "SearchBar",   "Editing",     "Completions",
      "SearchPanel",   "Sidebar",       "SidebarRename", "TitleRename", "FocusBrowse",
      "SettingsField", "RowMenu",       "FullscreenImage", "TaskOverview", "RowText",
      "DependencyPicker"};
  return names[static_cast<int>(p)];
}

struct Row {
  std::string keys;
  std::string action;
  std::string context;
  Place place;
  // Why nothing acts on the binding there, for a binding that stays without effect.
  std::string inert;
  // Why the row is not held to its binding yet; it is printed and skipped.
  std::string pending;
  // A binding of an equal action whose context lies deeper there, and so wins: the row's
  // binding is then its fallback, and the press must reach that one instead.
  std::string shadowed_by;
};

// Names a row in failure messages.
void PrintTo(const Row& row, std::ostream* out) {
  *out << "\"" << row.keys << "\" " << row.action << " [" << row.context << "] in "
       << place_name(row.place);
}

constexpr std::string_view kVisual = "CellsEditorVisual";
constexpr std::string_view kSearchBrowse = "CellsEditorSearchBrowse";

constexpr std::string_view kNoBrowseEscape =
    "escape leaves editing; while browsing the rows no cell is being edited and nothing "
    "listens for it";

// The rows' own keys: bound once for browsing and once for browsing with the search on.
const std::vector<std::pair<std::string_view, std::string_view>> kBrowsingKeys = {
    {"tab", "cells_editor::CellIndent"},
    {"shift-tab", "cells_editor::CellOutdent"},
    {"escape", "SaveAndExitEdit"},
    {"enter", "cells_editor::ActivateCell"},
    {"cmd-enter", "cells_editor::CycleTaskStatus"},
    {"m", "cells_editor::ToggleMark"},
    {"t d", "cells_editor::ManageDependencies"},
    {"t t", "ShowTaskOverview"},
    {"t r t", "ShowRootTaskOverview"},
    {"t p t", "ShowPageTaskOverview"},
    {"o", "cells_editor::InsertCellBelow"},
    {"shift-o", "cells_editor::InsertCellAbove"},
    {"j", "cells_editor::MoveSelectionDown"},
    {"k", "cells_editor::MoveSelectionUp"},
    {"shift-k", "cells_editor::ShowCellInfo"},
    {"ctrl-j", "cells_editor::MoveNodeDown"},
    {"ctrl-k", "cells_editor::MoveNodeUp"},
    {"i", "cells_editor::StartEditingMode"},
    {"a", "cells_editor::StartEditingMode"},
    {"g g", "cells_editor::JumpToFirst"},
    {"g f", "cells_editor::FocusOnCell"},
    {"g d", "cells_editor::JumpToTarget"},
    {"g p", "cells_editor::GoToParent"},
    {"g r", "cells_editor::GoToRoot"},
    {"]", "cells_editor::GoToNextSibling"},
    {"[", "cells_editor::GoToPreviousSibling"},
    {"】", "cells_editor::GoToNextSibling"},
    {"【", "cells_editor::GoToPreviousSibling"},
    {"d d", "cells_editor::DetachNode"},
    {"backspace", "cells_editor::DeleteCell"},
    {"cmd-backspace", "cells_editor::DeleteAll"},
    {"y c", "cells_editor::CopyText"},
    {"y r r", "cells_editor::CopyRaw"},
    {"y a c", "cells_editor::CopyTextWithChildren"},
    {"y a r", "cells_editor::CopyRawWithChildren"},
    {"y a v c", "cells_editor::CopyTextWithVisibleChildren"},
    {"y r e", "cells_editor::CopyReference"},
    {"y e", "cells_editor::CopyEmbed"},
    {"y i", "cells_editor::CopyId"},
    {"space", "cells_editor::ToggleExpand"},
    {"z a", "cells_editor::ToggleExpand"},
    {"z r", "cells_editor::ToggleExpandRecursive"},
    {"z shift-m", "cells_editor::CollapseAll"},
    {"z z", "cells_editor::ReplaceRootWithFocusedCell"},
    {"shift-g", "cells_editor::JumpToLast"},
    {"ctrl-o", "cells_editor::JumpBackward"},
    {"ctrl-i", "cells_editor::JumpForward"},
    {"cmd-n", "cells_editor::CreateNewRootCell"},
    {"down", "cells_editor::MoveSelectionDown"},
    {"up", "cells_editor::MoveSelectionUp"},
    {">", "cells_editor::IndentNode"},
    {"》", "cells_editor::IndentNode"},
    {"<", "cells_editor::OutdentNode"},
    {"《", "cells_editor::OutdentNode"},
    {"shift-w", "cells_editor::AddToFloatingWindow"},
    {"/", "OpenSearchWindow"},
    {"cmd-f", "cells_editor::ToggleSearch"},
    {"shift-p", "cells_editor::PasteAbove"},
};

std::vector<Row> table() {
  std::vector<Row> rows;
  auto add = [&](std::string_view keys, std::string_view action, std::string_view context,
                 Place place, std::string_view inert = {}, std::string_view pending = {},
                 std::string_view shadowed_by = {}) {
    rows.push_back({std::string(keys), std::string(action), std::string(context), place,
                    std::string(inert), std::string(pending), std::string(shadowed_by)});
  };
  using enum Place;

  // A text field's keys, pressed in a cell's text.
  const std::string_view editor = "Editor";
  for (auto [keys, action] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"backspace", "editor::Backspace"},
           {"delete", "editor::Delete"},
           {"cmd-backspace", "editor::DeleteToBeginningOfLine"},
           {"cmd-delete", "editor::DeleteToEndOfLine"},
           {"cmd-a", "editor::SelectAll"},
           {"shift-left", "editor::SelectLeft"},
           {"shift-right", "editor::SelectRight"},
           {"shift-up", "editor::SelectUp"},
           {"shift-down", "editor::SelectDown"},
           {"left", "editor::MoveLeft"},
           {"right", "editor::MoveRight"},
           {"cmd-left", "editor::MoveToBeginningOfLine"},
           {"cmd-right", "editor::MoveToEndOfLine"},
           {"cmd-up", "editor::MoveToBeginning"},
           {"cmd-down", "editor::MoveToEnd"},
           {"ctrl-a", "editor::MoveToBeginningOfLine"},
           {"ctrl-e", "editor::MoveToEndOfLine"},
           {"enter", "editor::Newline"},
           {"cmd-c", "editor::Copy"},
           {"cmd-x", "editor::Cut"},
           {"cmd-v", "editor::Paste"},
           {"cmd-z", "editor::Undo"},
           {"cmd-shift-z", "editor::Redo"},
       })
    add(keys, action, editor, Editing);
  add("up", "editor::MoveUp", "Editor && !showing_completions", Editing);
  add("down", "editor::MoveDown", "Editor && !showing_completions", Editing);
  // A cell's completion menu binds the same actions later, as deep: those win there.
  add("tab", "editor::ConfirmCompletion", "Editor && showing_completions", Completions, "", "",
      "showing_completions");
  add("escape", "editor::Cancel", "Editor && showing_completions", Completions, "", "",
      "showing_completions");

  for (auto [context, place] : {std::pair{kVisual, PageBrowse}, {kSearchBrowse, SearchBrowse}})
    for (auto [keys, action] : kBrowsingKeys)
      add(keys, action, context, place, keys == "escape" ? kNoBrowseEscape : "");
  add("p", "cells_editor::PasteBelow", kVisual, PageBrowse);
  add("p", "cells_editor::SelectPreviousMatch", kSearchBrowse, SearchBrowse);
  add("n", "cells_editor::SelectNextMatch", kSearchBrowse, SearchBrowse);
  add("cmd-f", "cells_editor::ToggleSearch", "CellsEditorSearchFocused", SearchBar);
  add("escape", "SaveAndExitEdit", "CellsEditorEditing", Editing);
  add("shift-enter", "cells_editor::SplitCellAtCursor", "CellsEditorEditing", Editing);
  add("ctrl-space", "cells_editor::ShowCompletions", "CellsEditorEditing", Editing);
  add("escape", "cells_editor::DismissSearch", "CellsSearchBar > Editor", SearchBar);
  add("enter", "cells_editor::SelectNextMatch", "CellsSearchBar > Editor", SearchBar);
  add("shift-enter", "cells_editor::SelectPreviousMatch", "CellsSearchBar > Editor", SearchBar);
  add("up", "editor::SelectPreviousCompletion", "showing_completions", Completions);
  add("down", "editor::SelectNextCompletion", "showing_completions", Completions);
  add("tab", "editor::ConfirmCompletion", "showing_completions", Completions);
  add("cmd-e", "ConfirmCompletionAsEmbed", "showing_completions", Completions);
  add("cmd-r", "ConfirmCompletionAsReference", "showing_completions", Completions);
  add("cmd-enter", "ConfirmCompletionReplaceWithEmbed", "showing_completions", Completions);
  add("escape", "editor::Cancel", "showing_completions", Completions);

  add("escape", "CloseSearchWindow", "SearchWindow", SearchPanel);
  // The panel's field has the keys whenever the panel is open; the field's own up and down sit
  // deeper, so the panel's equal bindings for the field win.
  add("down", "SearchSelectNext", "SearchWindow", SearchPanel, "", "", "SearchWindow > Editor");
  add("up", "SearchSelectPrevious", "SearchWindow", SearchPanel, "", "", "SearchWindow > Editor");
  add("down", "SearchSelectNext", "SearchWindow > Editor", SearchPanel);
  add("up", "SearchSelectPrevious", "SearchWindow > Editor", SearchPanel);
  add("enter", "SearchOpenSelected", "SearchWindow > Editor && mode == single_line", SearchPanel);
  add("cmd-enter", "SearchCreateNewCell", "SearchWindow > Editor && mode == single_line",
      SearchPanel);
  add("cmd-w", "CloseSearchWindow", "SearchWindow", SearchPanel);

  add("escape", "cells_editor::ToggleFullscreenImage", "FullscreenImageWindow", FullscreenImage);
  add("enter", "cells_editor::ToggleFullscreenImage", "FullscreenImageWindow", FullscreenImage);

  add("escape", "CloseSettingsWindow", "SettingsWindow", SettingsField);
  add("tab", "settings_window::FocusNextField", "SettingsWindow", SettingsField);
  add("shift-tab", "settings_window::FocusPreviousField", "SettingsWindow", SettingsField);

  const std::string_view task_filter = "TaskOverviewPopover > Editor && mode == single_line";
  add("enter", "task_overview::ConfirmTaskSelection", task_filter, TaskOverview);
  add("up", "task_overview::SelectPrevious", task_filter, TaskOverview);
  add("down", "task_overview::SelectNext", task_filter, TaskOverview);
  add("escape", "menu::Cancel", task_filter, TaskOverview);
  for (auto [keys, action] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"up", "dependency_picker::SelectPrevious"},
           {"down", "dependency_picker::SelectNext"},
           {"space", "dependency_picker::ToggleHighlighted"},
           {"shift-space", "dependency_picker::ToggleHighlighted"},
           {"enter", "dependency_picker::Close"},
           {"escape", "dependency_picker::Close"},
       })
    add(keys, action, "DependencyPicker > Editor && mode == single_line", DependencyPicker);
  add("enter", "sidebar::ConfirmRename", "FileSidebar > Editor && mode == single_line",
      SidebarRename);
  add("escape", "sidebar::CancelRename", "FileSidebar > Editor && mode == single_line",
      SidebarRename);
  for (auto [keys, action] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"j", "sidebar::SelectNext"},
           {"k", "sidebar::SelectPrevious"},
           {"space", "sidebar::ToggleSelectedFolder"},
           {"enter", "sidebar::OpenSelected"},
           {"y", "sidebar::CopyPageId"},
           {"shift-r", "sidebar::RenameSelected"},
       })
    add(keys, action, "FileSidebar && !Editor && !menu", Sidebar);
  add("enter", "main_window::ConfirmTitleRename", "PageTitle > Editor && mode == single_line",
      TitleRename);
  add("escape", "main_window::CancelTitleRename", "PageTitle > Editor && mode == single_line",
      TitleRename);
  add("cmd-c", "markdown::Copy", "Markdown", RowText);

  add("cmd-shift-w", "CloseCellEditor", "", PageBrowse,
      "closing a cell editor is bound to a key, but what it should do is not settled and "
      "nothing acts on it");
  add("cmd-k", "OpenSearchWindow", "", PageBrowse);
  add("cmd-,", "OpenSettingsWindow", "", PageBrowse);
  add("cmd-shift-m", "OpenMainWindow", "", FocusBrowse);
  add("cmd-w", "CloseMainWindow", "", PageBrowse);
  add("cmd-w", "CloseFocusWindow", "CellFocusWindow", FocusBrowse);
  add("t w", "ToggleFocusWindowTransparency", key_bindings::focus_window_browse_context(),
      FocusBrowse);
  add("escape", "menu::Cancel", "menu", RowMenu);
  add("down", "menu::SelectNext", "menu", RowMenu);
  add("up", "menu::SelectPrevious", "menu", RowMenu);
  add("enter", "menu::Confirm", "menu", RowMenu);
  add("cmd-n", "sidebar::NewPage", "", Sidebar);
  add("cmd-shift-n", "sidebar::NewFolder", "", Sidebar);
  return rows;
}

std::string context_of(const kit::KeyBinding& b) {
  return b.predicate() ? kit::predicate_text(*b.predicate()) : std::string();
}

// A row's context as the key map holds it.
std::string canonical_context(const std::string& context) {
  if (context.empty()) return context;
  auto parsed = kit::KeyPredicate::parse(context);
  return parsed ? kit::predicate_text(**parsed) : context;
}

std::string describe(const kit::KeyBinding& b) {
  return fmt::format("\"{}\" {} [{}]", kit::keystrokes_text(b.keystrokes()), b.action().name(),
                     context_of(b));
}

// Every installed binding, in the order start-up added them: found through the actions they
// dispatch (every registered one, and those the key map builds with settings of their own).
std::vector<const kit::KeyBinding*> installed_bindings(kit::App& app) {
  std::vector<std::unique_ptr<kit::Action>> actions;
  // The text field's actions are built here only: the program binds them without naming them.
  kit::ActionRegistry field_actions;
  kit::editor::register_editor_actions(field_actions);
  for (const auto* registry : {&app.actions(), &field_actions})
    for (const auto& name : registry->names())
      if (auto built = registry->build(name)) actions.push_back(std::move(*built));
  kit::editor::MoveToBeginningOfLine line_start;
  line_start.stop_at_soft_wraps = false;
  line_start.stop_at_indent = false;
  kit::editor::MoveToEndOfLine line_end;
  line_end.stop_at_soft_wraps = false;
  actions.push_back(line_start.clone());
  actions.push_back(line_end.clone());
  actions.push_back(kit::editor::DeleteToBeginningOfLine{}.clone());
  actions.push_back(kit::menu::Cancel{}.clone());
  actions.push_back(kit::menu::SelectNext{}.clone());
  actions.push_back(kit::menu::SelectPrevious{}.clone());
  actions.push_back(kit::menu::Confirm{}.clone());
  actions.push_back(kit::markdown::Copy{}.clone());
  actions.push_back(ui::cells_editor::ConfirmCompletionAsEmbed{}.clone());
  actions.push_back(ui::cells_editor::ConfirmCompletionAsReference{}.clone());
  actions.push_back(ui::cells_editor::ConfirmCompletionReplaceWithEmbed{}.clone());
  actions.push_back(ui::settings_window::FocusNextField{}.clone());
  actions.push_back(ui::settings_window::FocusPreviousField{}.clone());
  actions.push_back(ui::main_window::ConfirmTitleRename{}.clone());
  actions.push_back(ui::main_window::CancelTitleRename{}.clone());
  std::set<const kit::KeyBinding*> found;
  for (const auto& action : actions)
    for (const auto* b : app.keymap().bindings_for_action(*action, {})) found.insert(b);
  // The key map keeps its bindings in one sequence: by address is the order added.
  return {found.begin(), found.end()};
}

// The row's keys as the key map writes them, for comparing with a binding.
std::string canonical_keys(const std::string& keys) {
  auto parsed = kit::parse_keystrokes(keys);
  return parsed ? kit::keystrokes_text(*parsed) : keys;
}

bool is(const kit::KeyBinding& b, const Row& row) {
  return kit::keystrokes_text(b.keystrokes()) == canonical_keys(row.keys) &&
         b.action().name() == row.action && context_of(b) == canonical_context(row.context);
}

class BindingTable : public ProgramTest {
 protected:
  // The page every place starts from: three roots (the first with a child), a task among
  // them, and an image cell last; a second page without roots for the sidebar.
  void start_on_page() {
    api::CellRecord task;
    task.id = Uuid::generate_v4();
    task.content = "gamma task";
    task.properties.task = api::TaskData{};
    ASSERT_TRUE(api().save_cell_records({task}).ok());
    alpha = cell("alpha root");
    cell("alpha child", alpha);
    beta = cell("beta root");
    api::CellRecord image;
    image.id = Uuid::generate_v4();
    image.type = api::CellType::image();
    image.content = Uuid::generate_v4().to_string();
    ASSERT_TRUE(api().save_cell_records({image}).ok());
    page_id = page("Bindings", {alpha, beta, task.id, image.id});
    page("Other page");
    last_opened(page_id);
    start();
    ASSERT_TRUE(main_window());
    ASSERT_TRUE(settle_until([&] { return draws(main(), "beta root"); }));
  }
  kit::AnyWindowHandle main() { return *main_window(); }
  void expect_context(std::string_view context) {
    auto w = key_window();
    ASSERT_TRUE(w) << "no window has the keyboard";
    ASSERT_NE(key_contexts(*w).find(context), std::string::npos)
        << "keys go to " << key_contexts(*w) << ", not " << context;
  }

  // Gets there as a person does, from the restored page.
  void go_to(Place place) {
    using enum Place;
    ASSERT_NO_FATAL_FAILURE(start_on_page());
    switch (place) {
      case PageBrowse:
        return expect_context("CellsEditorVisual");
      case SearchBrowse:
        press("cmd-f");
        type("root");
        // A click on a row gives the rows the keys back; the search stays on.
        click_text(main(), "beta root");
        return expect_context("CellsEditorSearchBrowse");
      case SearchBar:
        press("cmd-f");
        type("root");
        return expect_context("CellsSearchBar");
      case Editing:
        press("i");
        type("typed");
        press("left");
        return expect_context("CellsEditorEditing");
      case Completions:
        press("i");
        type(" ");
        press("ctrl-space");
        ASSERT_TRUE(settle_until([&] {
          auto w = key_window();
          return w && key_contexts(*w).find("showing_completions") != std::string::npos;
        })) << "keys go to " << key_contexts(main());
        return;
      case SearchPanel:
        press("cmd-k");
        type("root");
        ASSERT_TRUE(settle_until([&] { return drawn(main()).by_id("search-hit-1") != nullptr; }));
        return expect_context("SearchWindow");
      case Sidebar:
        click_text(main(), "Other page");
        return expect_context("FileSidebar");
      case SidebarRename:
        click_text(main(), "Other page", kit::MouseButton::Right);
        click_text(main(), "Rename");
        return expect_context("FileSidebar");
      case TitleRename:
        click_id(main(), "page-title-label");
        return expect_context("PageTitle");
      case FocusBrowse: {
        press("shift-w");
        press("cmd-w");
        ASSERT_TRUE(settle_until([&] { return shown(focus_window()); }));
        auto focus = *focus_window();
        ASSERT_TRUE(settle_until([&] { return draws(focus, "alpha root"); }));
        click_text(focus, "alpha root");
        return expect_context("CellFocusWindow");
      }
      case SettingsField: {
        press("cmd-,");
        ASSERT_TRUE(shown(settings_window()));
        auto settings = *settings_window();
        click_id(settings, "add-server-btn");
        click_id(settings, "name-input");
        return expect_context("SettingsWindow");
      }
      case RowMenu:
        click_text(main(), "beta root", kit::MouseButton::Right);
        return expect_context("menu");
      case FullscreenImage:
        press("shift-g enter");
        ASSERT_TRUE(settle_until([&] {
          auto w = key_window();
          return w && key_contexts(*w).find("FullscreenImageWindow") != std::string::npos;
        }));
        return;
      case TaskOverview:
        press("t p t");
        return expect_context("TaskOverviewPopover");
      case DependencyPicker:
        // The task is the row above the image, the last one.
        press("shift-g k t d");
        return expect_context("DependencyPicker");
      case RowText: {
        const auto* text = drawn(main()).by_text("beta root");
        ASSERT_TRUE(text);
        const kit::Bounds& b = text->layout.bounds;
        // From "beta" to "root", 7 px a character.
        drag(main(), {b.left() + 5 * 7 + 1, b.top() + 10}, {b.left() + 9 * 7 + 1, b.top() + 10});
        return expect_context("Markdown");
      }
    }
  }

  Uuid alpha, beta, page_id;
};

// The table names every binding start-up installs, and nothing else.
TEST_F(BindingTable, CoversEveryInstalledBinding) {
  start_on_page();
  const auto rows = table();
  std::vector<bool> used(rows.size());
  std::string missing;
  const auto installed = installed_bindings(t.app());
  EXPECT_EQ(installed.size(), t.app().keymap().size())
      << "bindings of actions this test cannot name: add them to installed_bindings";
  for (const auto* b : installed) {
    bool found = false;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!used[i] && is(*b, rows[i])) {
        used[i] = found = true;
        break;
      }
    if (!found) missing += "\n  " + describe(*b);
  }
  EXPECT_TRUE(missing.empty()) << "bindings with no row in the table:" << missing;
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_TRUE(used[i]) << "a row for no installed binding: \"" << rows[i].keys << "\" "
                         << rows[i].action << " [" << rows[i].context << "]";
  std::string pending;
  for (const auto& row : rows)
    if (!row.pending.empty())
      pending += fmt::format("\n  \"{}\" {} in {}: {}", row.keys, row.action,
                             place_name(row.place), row.pending);
  if (!pending.empty()) std::printf("Pending rows of the binding table:%s\n", pending.c_str());
  std::printf("%zu bindings, %zu rows\n", t.app().keymap().size(), rows.size());
}

class BindingRow : public BindingTable, public ::testing::WithParamInterface<Row> {};

TEST_P(BindingRow, ReachesItsBindingWhereItIsPressed) {
  const Row& row = GetParam();
  if (!row.pending.empty()) GTEST_SKIP() << "pending: " << row.pending;
  ASSERT_NO_FATAL_FAILURE(go_to(row.place));
  const auto before = key_window();
  ASSERT_TRUE(before);
  const std::string where = key_contexts(*before);
  press(row.keys);
  // A sequence that a longer one continues waits for more keys before it counts.
  auto reached = [&] {
    const auto* last = kit::last_key_dispatch(t.app());
    return last && kit::keystrokes_text(last->keys) == canonical_keys(row.keys);
  };
  ASSERT_TRUE(settle_until(reached)) << "the press of \"" << row.keys << "\" never ended, in "
                                     << where;
  const auto& last = *kit::last_key_dispatch(t.app());
  ASSERT_TRUE(last.binding) << "no binding matched \"" << row.keys << "\" in " << where;
  Row expected = row;
  if (!row.shadowed_by.empty()) expected.context = row.shadowed_by;
  EXPECT_TRUE(is(*last.binding, expected))
      << "\"" << row.keys << "\" reached " << describe(*last.binding) << " instead of "
      << expected.action << " [" << expected.context << "], in " << where;
  EXPECT_FALSE(last.taken_by_key_listener) << "a key listener took \"" << row.keys << "\" in "
                                           << where;
  if (row.inert.empty())
    EXPECT_TRUE(last.handled) << "nothing listens for " << row.action << " in " << where;
  else
    EXPECT_FALSE(last.handled) << row.action << " is listed inert (" << row.inert
                               << ") but something took it in " << where;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = fmt::format("{:03}_{}_", info.index, place_name(info.param.place));
  auto action = info.param.action;
  if (auto at = action.rfind("::"); at != std::string::npos) action = action.substr(at + 2);
  name += action;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Keys, BindingRow, ::testing::ValuesIn(table()), row_name);

}  // namespace
}  // namespace ulvane::testing
