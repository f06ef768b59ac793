// The quick-capture popup on the virtual clock: placement, timers, the lazy text read, the
// four buttons against a real server, and replacement by a newer popup.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/window/window.hpp"
#include "src/ui/popup/create_cell_popup_manager.hpp"
#include "tests/app/shell/shell_fixture.hpp"

namespace ulvane::ui::create_cell_popup {
namespace {

using app::state::testing::ShellTest;
using base::Uuid;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Calls = std::vector<std::string>;

class PopupTest : public ShellTest {
 protected:
  PopupTest() { logging::logger(kLog)->set_level(spdlog::level::trace); }

  // Opens a popup through the real manager and draws it.
  kit::WindowHandle<CreateCellPopup> open_popup(kit::Point pointer = {500, 300}) {
    auto shown = manager.show_loading_popup(pointer, app());
    EXPECT_TRUE(shown.ok());
    t.run_until_parked();
    kit::WindowHandle<CreateCellPopup> handle(shown->window.id());
    t.draw(handle);
    return handle;
  }
  bool logged(const std::string& line) {
    auto lines = popup_log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool is_open(kit::AnyWindowHandle h) { return app().window(h.id()) != nullptr; }
  std::optional<std::string> text_of(kit::WindowHandle<CreateCellPopup> h) {
    auto root = h.root(app());
    if (!root) return std::nullopt;
    return app().read(*root).selected_text();
  }
  void deliver(kit::WindowHandle<CreateCellPopup> h, const std::string& text) {
    manager.set_selected_text(app::state::PopupHandle{h}, text, app());
    t.run_until_parked();
  }
  void click(kit::WindowHandle<CreateCellPopup> h, std::string_view button) {
    t.simulate_click(h, t.center_of(h, button));
    t.run_until_parked();
  }
  // Root cells holding exactly this text, as the duplicate search finds them.
  std::vector<Uuid> cells_holding(const std::string& text) {
    std::vector<Uuid> ids;
    auto hits = client.search_with_type(text, "exact_ci_root_priority", 50);
    EXPECT_TRUE(hits.ok());
    if (hits) {
      for (const auto& hit : *hits) ids.push_back(hit.id);
    }
    return ids;
  }
  static std::string unique(const std::string& text) {
    return text + " " + Uuid::generate_v4().to_string().substr(0, 8);
  }

  int reads = 0;
  base::Result<std::string> selection = std::string("from the pointer");
  CreateCellPopupManager manager{shell.state, [this]() -> base::Result<std::string> {
                                   ++reads;
                                   return selection;
                                 }};
  api::testing::LogCapture popup_log{logging::logger(kLog)};
};

TEST_F(PopupTest, OpensAboveThePointerAsAnInactiveFloatingPanel) {
  // Near the top of the screen part of it lies above the screen: nothing is clamped.
  auto h = open_popup({500, 10});
  const auto& options = t.platform_window(h).options();
  EXPECT_EQ(t.platform_window(h).bounds(), (kit::Bounds{{390, -38}, {220, 28}}));
  EXPECT_EQ(options.kind, kit::WindowKind::FloatingPanel);
  EXPECT_TRUE(options.show);
  EXPECT_FALSE(options.activate_on_show);
  EXPECT_FALSE(options.movable);
  EXPECT_FALSE(options.resizable);
  EXPECT_TRUE(options.transparent);
  EXPECT_TRUE(logged(
      "debug 🎨 Creating loading popup at screen position: (390.0, -38.0), size: (220.0, 28.0)"));

  // The four buttons, left to right, sharing the row.
  auto q = t.query(h);
  float last_x = -1;
  for (const char* id :
       {"popup-search-btn", "popup-copy-btn", "popup-focus-btn", "popup-add-btn"}) {
    const kit::Node* button = q.by_id(id);
    ASSERT_NE(button, nullptr) << id;
    EXPECT_GT(button->layout.clip.origin.x, last_x) << id;
    last_x = button->layout.clip.origin.x;
  }
  EXPECT_EQ(q.texts(), (Calls{"Search", "Copy", "Focus", "Add"}));
  EXPECT_EQ(text_of(h), std::nullopt);
}

TEST_F(PopupTest, ANewPopupReplacesTheOldOne) {
  // The first popup of the process has nothing to close.
  auto first = open_popup();
  EXPECT_TRUE(popup_log.lines_starting("debug 🔄 Closing current").empty());

  auto second = open_popup({100, 100});
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(manager.current_popup(), second);
  EXPECT_TRUE(logged("debug 🔄 Closing current create cell popup"));

  // The first popup's timer died with it; the second closes on its own timer only.
  t.advance(seconds(4));
  auto third = open_popup();
  EXPECT_FALSE(is_open(second));
  t.advance(milliseconds(4900));
  EXPECT_TRUE(is_open(third));
  t.advance(milliseconds(100));
  EXPECT_FALSE(is_open(third));

  // A popup that closed itself is replaced without complaint.
  auto lines_before = popup_log.lines().size();
  auto fourth = open_popup();
  EXPECT_TRUE(is_open(fourth));
  auto lines = popup_log.lines();
  Calls closing(lines.begin() + static_cast<long>(lines_before), lines.end());
  EXPECT_EQ(closing.at(0), "debug 🔄 Closing current create cell popup");
  EXPECT_EQ(closing.at(1), "debug ✅ Create cell popup window closed");

  // A late delivery to a replaced popup is ignored.
  deliver(third, "late");
  EXPECT_EQ(text_of(fourth), std::nullopt);
}

TEST_F(PopupTest, ClosesOnItsTimers) {
  // Never entered: closed 5 s after opening.
  auto idle = open_popup();
  t.advance(milliseconds(4999));
  EXPECT_TRUE(is_open(idle));
  t.advance(milliseconds(1));
  EXPECT_FALSE(is_open(idle));
  EXPECT_TRUE(logged("debug ⏰ 5秒定时器到期，自动关闭弹窗"));

  // Entered after 3 s: the backup close is gone; only leaving closes it, 1 s later.
  auto h = open_popup();
  t.advance(seconds(3));
  t.simulate_hover(h, true);
  t.advance(seconds(30));
  EXPECT_TRUE(is_open(h));

  // Back within the second: stays. Exit, entry and a second exit leave one timer, from
  // the second exit.
  t.simulate_hover(h, false);
  t.advance(milliseconds(900));
  t.simulate_hover(h, true);
  t.advance(seconds(5));
  EXPECT_TRUE(is_open(h));
  t.simulate_hover(h, false);
  t.advance(milliseconds(500));
  t.simulate_hover(h, true);
  t.simulate_hover(h, false);
  t.advance(milliseconds(999));
  EXPECT_TRUE(is_open(h));
  t.advance(milliseconds(1));
  EXPECT_FALSE(is_open(h));
  EXPECT_TRUE(logged("debug 🔄 Canceling hide timer due to mouse enter"));
  EXPECT_TRUE(logged("debug ⏰ 1 second elapsed, closing popup"));
}

TEST_F(PopupTest, ReadsTheSelectionItselfAtMostOnce) {
  // Entry before any delivery reads once, trimmed; later entries do not read again.
  selection = std::string("  选中的文字 \n");
  auto h = open_popup();
  t.simulate_hover(h, true);
  t.simulate_hover(h, false);
  t.simulate_hover(h, true);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(text_of(h), "选中的文字");
  EXPECT_TRUE(logged("info ✅ Fetched selected text via Accessibility API: 5 chars"));
  EXPECT_TRUE(logged("debug Text fetch already attempted, skipping"));
  // The shell's delivery replaces the text read.
  deliver(h, "  delivered  ");
  EXPECT_EQ(text_of(h), "  delivered  ");

  // A blank or failed read leaves the popup loading, and it is not tried again.
  for (auto read : {base::Result<std::string>(std::string(" \t ")),
                    base::Result<std::string>(base::fail("no focused element"))}) {
    reads = 0;
    selection = read;
    auto blank = open_popup();
    t.simulate_hover(blank, true);
    t.simulate_hover(blank, false);
    t.simulate_hover(blank, true);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(text_of(blank), std::nullopt);
    deliver(blank, "later");
    EXPECT_EQ(text_of(blank), "later");
  }
  EXPECT_TRUE(logged("debug ⚠️ Accessibility API returned empty text"));
  EXPECT_TRUE(logged("debug ⚠️ Accessibility API failed: no focused element"));

  // A text delivered before the first entry is never read over.
  reads = 0;
  auto delivered = open_popup();
  deliver(delivered, "");
  t.simulate_hover(delivered, true);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(text_of(delivered), "");
}

TEST_F(PopupTest, ButtonsWithoutUsableTextLogTheirErrorAndClose) {
  struct Case {
    const char* button;
    std::optional<std::string> text;
    std::string line;
  };
  shell.focus->open = shell.focus->view = true;  // Add takes its own path
  shell.focus->focused = backend::PathIdentifier::root(put("focused root"));
  const std::vector<Case> cases = {
      {"popup-copy-btn", std::nullopt, "error Failed to copy text: No text available"},
      {"popup-copy-btn", "", "error Failed to copy text: Selected text is empty"},
      {"popup-focus-btn", std::nullopt, "error failed to create and focus cell: No text available"},
      {"popup-focus-btn", "", "error failed to create and focus cell: Selected text is empty"},
      {"popup-add-btn", std::nullopt, "error failed to append cell: No text available"},
      {"popup-add-btn", "", "error failed to append cell: Selected text is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto h = open_popup();
    if (c.text) deliver(h, *c.text);
    click(h, c.button);
    EXPECT_FALSE(is_open(h));
    EXPECT_TRUE(logged(c.line));
  }
  EXPECT_EQ(app().read_clipboard_text(), std::nullopt);
  EXPECT_FALSE(shell.focus->model && shell.focus->model->roots.size() > 0);

  // Without an API client nothing is created.
  auto h = open_popup();
  deliver(h, "x");
  backend::init_global_cell_manager(app());
  click(h, "popup-focus-btn");
  EXPECT_TRUE(logged("error failed to create and focus cell: API client not available"));
}

TEST_F(PopupTest, CopyPutsTheUntouchedTextOnTheClipboard) {
  auto h = open_popup();
  deliver(h, " 复制 me\n");
  click(h, "popup-copy-btn");
  EXPECT_EQ(app().read_clipboard_text(), " 复制 me\n");
  EXPECT_TRUE(logged("info Copied text to clipboard: 7 chars"));
  EXPECT_FALSE(is_open(h));
}

TEST_F(PopupTest, SearchAsksTheShellForTheFocusWindowsSearch) {
  app::window::init_without_window(shell.state, app(), {});
  shell.focus->open = true;
  auto h = open_popup();
  deliver(h, "a & b #c");
  click(h, "popup-search-btn");
  EXPECT_FALSE(is_open(h));
  auto calls = shell.log.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "focus.open_search_in_focus_window(a & b #c)"),
            calls.end());
}

TEST_F(PopupTest, FocusShowsAnExistingCellOrANewRootCell) {
  // A new text becomes a root cell, shown in the focus window.
  const std::string fresh = unique("quick capture");
  auto h = open_popup();
  deliver(h, fresh);
  click(h, "popup-focus-btn");
  EXPECT_FALSE(is_open(h));
  auto created = cells_holding(fresh);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(record(created[0]).parent_id, std::nullopt);
  ASSERT_TRUE(shell.focus->model);
  EXPECT_EQ(shell.focus->model->roots.back(), backend::PathIdentifier::root(created[0]));

  // The same text again (other case): the cell found is shown, nothing new is made; a child
  // is shown with its path from the root.
  Uuid parent = put(unique("parent"));
  const std::string nested_text = unique("nested");
  Uuid nested = put(nested_text, parent);
  for (const auto& [text, shown] : std::vector<std::pair<std::string, backend::PathIdentifier>>{
           {fresh, backend::PathIdentifier::root(created[0])},
           {nested_text, backend::PathIdentifier{{parent, nested}}}}) {
    auto again = open_popup();
    deliver(again, text);
    click(again, "popup-focus-btn");
    EXPECT_EQ(shell.focus->model->roots.back(), shown);
  }
  EXPECT_EQ(cells_holding(fresh), created);
  EXPECT_EQ(cells_holding(nested_text), (std::vector<Uuid>{nested}));

  // Only white space: no search, a root cell holding it.
  auto blank = open_popup();
  deliver(blank, "   ");
  click(blank, "popup-focus-btn");
  Uuid blank_id = shell.focus->model->roots.back().path.back();
  EXPECT_EQ(record(blank_id).content, "   ");
}

TEST_F(PopupTest, AddAppendsToTheFocusedCell) {
  Uuid root = put(unique("inbox"));
  shell.focus->open = shell.focus->view = true;
  shell.focus->focused = backend::PathIdentifier::root(root);

  // A new text: a new cell as the focused root's last child.
  const std::string fresh = unique("appended");
  auto h = open_popup();
  deliver(h, fresh);
  click(h, "popup-add-btn");
  auto made = cells_holding(fresh);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(record(made[0]).parent_id, root);
  EXPECT_TRUE(
      logged("info ✅ Cell appended to focused cell in floating window: " + made[0].to_string()));

  // A text some root cell already holds: that cell moves under the focused one.
  const std::string existing_text = unique("existing");
  Uuid existing = put(existing_text);
  shell.focus->focused = backend::PathIdentifier::root(root);
  auto again = open_popup();
  deliver(again, existing_text);
  click(again, "popup-add-btn");
  EXPECT_EQ(record(existing).parent_id, root);
  EXPECT_TRUE(logged("info 🔍 Found existing cell for append: " + existing.to_string()));
}

TEST_F(PopupTest, AddWithoutAFocusedCellCreatesNothing) {
  // The focus window is there (hidden or shown) but nothing in it is focused.
  shell.focus->open = shell.focus->view = true;
  shell.focus->focused.reset();
  const std::string text = unique("nowhere to go");
  auto h = open_popup();
  deliver(h, text);
  click(h, "popup-add-btn");
  EXPECT_FALSE(is_open(h));
  EXPECT_TRUE(cells_holding(text).empty());
  EXPECT_TRUE(logged(
      "error ❌ Failed to append cell to focused cell: No focused path found in floating window"));
}

TEST_F(PopupTest, AddWithoutAFocusWindowDoesWhatFocusDoes) {
  const std::string text = unique("no window yet");
  auto h = open_popup();
  deliver(h, text);
  click(h, "popup-add-btn");
  auto made = cells_holding(text);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(shell.focus->open);
  EXPECT_EQ(shell.focus->model->roots.back(), backend::PathIdentifier::root(made[0]));
  EXPECT_TRUE(logged("info 🔄 No floating window found, creating new one (same as Focus)"));

  // A poisoned state counts as no focus window; the cell is made but cannot be shown.
  const std::string unshown = unique("poisoned");
  auto again = open_popup();
  deliver(again, unshown);
  shell.poison();
  click(again, "popup-add-btn");
  EXPECT_FALSE(is_open(again));
  EXPECT_EQ(cells_holding(unshown).size(), 1u);
  EXPECT_EQ(shell.focus->model->roots.back(), backend::PathIdentifier::root(made[0]));
  EXPECT_TRUE(
      logged("error ❌ Failed to add cell to unified floating window: Failed to lock global state"));
}

TEST_F(PopupTest, TheShellOpensThePopupAtThePointerAndDeliversTheText) {
  auto real = std::make_shared<CreateCellPopupManager>(shell.state, nullptr);
  (void)shell.state.with([&](app::state::GlobalState& s) { s.create_cell_popup_manager = real; });
  t.platform().set_pointer_position({300, 200});
  app::window::init_without_window(
      shell.state, app(), [] { return base::Result<std::string>(std::string("picked up")); });
  app::window::show_create_cell_popup(shell.state);
  t.run_until_parked();
  ASSERT_TRUE(real->current_popup());
  auto h = *real->current_popup();
  EXPECT_EQ(t.platform_window(h).bounds().origin, (kit::Point{190, 152}));
  EXPECT_EQ(text_of(h), "picked up");
}

}  // namespace
}  // namespace ulvane::ui::create_cell_popup
