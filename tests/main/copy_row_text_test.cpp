// Copying rendered text out of a page's rows as a person does it in the running program: the
// mouse selects in a row's Markdown text and cmd-c puts the selection on the clipboard.

#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

constexpr std::string_view kFirst = "first bold words", kSecond = "second row";

class CopyRowText : public ProgramTest {
 protected:
  void SetUp() override {
    first = cell("first **bold** words");
    second = cell("second row");
    last_opened(page("Copying", {first, second}));
    start();
    ASSERT_TRUE(main_window());
    ASSERT_TRUE(draws(main(), kFirst));
  }
  kit::AnyWindowHandle main() { return *main_window(); }
  const kit::Node& row_text(std::string_view shown) {
    const kit::Node* node = drawn(main()).by_text(shown);
    EXPECT_NE(node, nullptr) << shown;
    return *node;
  }
  // On the character boundary before column `col` of a row's text (7 px a character).
  kit::Point at(std::string_view row, float col) {
    const kit::Bounds& b = row_text(row).layout.bounds;
    return {b.left() + col * 7 + 1, b.top() + 10};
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
  void double_click(kit::Point p) {
    click_at(main(), p);
    click_at(main(), p, kit::MouseButton::Left, 2);
  }
  std::optional<std::string> clipboard() { return t.app().read_clipboard_text(); }

  Uuid first, second;
};

TEST_F(CopyRowText, ADragOverARowsTextThenCmdCCopiesIt) {
  drag(main(), at(kFirst, 6), at(kFirst, 10));
  EXPECT_EQ(highlighted(kFirst), "bold");
  press("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("bold"));
  // The press selected the row, and the editor's keys act while the text is selected.
  press("j i");
  type("!");
  press("escape");
  EXPECT_EQ(content_of(second), "second row!");
}

TEST_F(CopyRowText, ADoubleClickSelectsAWordForCmdC) {
  double_click(at(kSecond, 8));
  EXPECT_EQ(highlighted(kSecond), "row");
  press("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("row"));
  // A word in another row takes over: one selection at a time.
  double_click(at(kFirst, 7));
  EXPECT_EQ(highlighted(kFirst), "bold");
  EXPECT_EQ(highlighted(kSecond), "");
  press("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("bold"));
}

TEST_F(CopyRowText, APlainClickSelectsTheRowAndCopiesNoText) {
  drag(main(), at(kFirst, 11), at(kFirst, 16));
  ASSERT_EQ(highlighted(kFirst), "words");
  t.app().write_clipboard_text("kept");
  click_at(main(), at(kSecond, 2));
  EXPECT_EQ(highlighted(kFirst), "");
  press("cmd-c");
  EXPECT_EQ(clipboard(), std::optional<std::string>("kept"));
  // The click selected the row and left the keys with the editor.
  press("i");
  type("?");
  press("escape");
  EXPECT_EQ(content_of(second), "second row?");
}

}  // namespace
}  // namespace ulvane::testing
