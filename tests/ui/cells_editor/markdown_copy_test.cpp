// Copying rendered text out of cell rows as a user does it: the mouse selects in a row's
// Markdown text and cmd-c, through the program's own key map, puts it on the clipboard.

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/main/desktop_steps.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

constexpr std::string_view kFirst = "first bold words", kSecond = "second row";

class MarkdownCopyTest : public ::testing::Test {
 protected:
  MarkdownCopyTest() {
    backend::init_global_cell_manager(t.app());
    backend::global_cell_manager(t.app()).set_api_client(
        *api::ApiClient::create(editor_server().url));
    main::register_all_actions(t.app().actions());
    main::install_key_bindings(t.app());
    first = put("first **bold** words");
    second = put("second row");
    win = t.open_window<CellsEditor>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
        return CellsEditor::new_with_page({first, second}, std::nullopt, cx);
      });
    });
    editor = *win.root(t.app());
    (void)win.update(
        t.app(), [&](kit::Window& w, kit::App& app) { app.read(editor).focus_handle().focus(w); });
    t.run_until_parked();
    t.draw(win);
  }

  Uuid put(const std::string& text) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.type = api::CellType::markdown();
    record.content = text;
    EXPECT_TRUE(other.save_cell_records({record}));
    return record.id;
  }
  // The text element of the row showing `shown`.
  const kit::Node& row_text(std::string_view shown) {
    t.draw_if_dirty(win);
    const kit::Node* node = t.query(win).by_text(shown);
    EXPECT_NE(node, nullptr) << shown;
    return *node;
  }
  // On the character boundary before column `col` of a row's text (7 px a character).
  kit::Point at(std::string_view row, float col) {
    const kit::Bounds& b = row_text(row).layout.bounds;
    return {b.left() + col * 7 + 1, b.top() + 10};
  }
  void keys(std::string_view keys) {
    t.simulate_keystrokes(win, keys);
    t.run_until_parked();
  }
  std::optional<std::string> clipboard() { return t.app().read_clipboard_text(); }
  std::optional<Uuid> selected() {
    t.draw_if_dirty(win);
    const auto& path = t.app().read(editor).path_state().selected;
    if (!path) return std::nullopt;
    return path->path.back();
  }
  // The bytes of a row's text drawn on a background of their own.
  std::string highlighted(std::string_view row) {
    const kit::Node& node = row_text(row);
    std::string out;
    std::size_t at = 0;
    for (const auto& run : node.runs()) {
      if (run.background) out += node.text().substr(at, run.len);
      at += run.len;
    }
    return out;
  }

  kit::TestApp t;
  api::ApiClient other = *api::ApiClient::create(editor_server().url);
  Uuid first, second;
  kit::WindowHandle<CellsEditor> win;
  kit::Entity<CellsEditor> editor;
};

TEST_F(MarkdownCopyTest, ADragOverARowsTextAndCmdCCopyIt) {
  t.simulate_drag(win, at(kFirst, 6), at(kFirst, 10));
  t.run_until_parked();
  EXPECT_EQ(highlighted(kFirst), "bold");
  keys("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("bold"));
  // The press selected the row, and the editor's keys still act while the text is selected.
  EXPECT_EQ(selected(), first);
  keys("j");
  EXPECT_EQ(selected(), second);

  // A double click selects a word.
  t.simulate_click(win, at(kSecond, 8));
  t.simulate_click(win, at(kSecond, 8), kit::MouseButton::Left, {}, 2);
  t.run_until_parked();
  EXPECT_EQ(highlighted(kSecond), "row");
  EXPECT_EQ(highlighted(kFirst), "");
  keys("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("row"));
}

TEST_F(MarkdownCopyTest, APlainClickSelectsTheRowAndCopiesNoText) {
  t.simulate_drag(win, at(kFirst, 0), at(kFirst, 5));
  t.run_until_parked();
  t.app().write_clipboard_text("kept");
  t.simulate_click(win, at(kSecond, 2));
  t.run_until_parked();
  EXPECT_EQ(selected(), second);
  EXPECT_EQ(highlighted(kFirst), "");
  keys("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("kept"));
  // The editor holds the keyboard as before.
  keys("k");
  EXPECT_EQ(selected(), first);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
