// Typing in a cell as a person does it in the running program: the link-completion menu that
// opens on a word matching another cell, bracket pairs, undo of a run of typing, and how the
// text of the cell being edited is drawn.

#include <cmath>
#include <variant>

#include "kit/scene.hpp"
#include "kit/syntax/theme.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class CellTyping : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() { return *main_window(); }

  // A page with one root, restored at start, its root selected; `shown` is what its row draws.
  Uuid start_on_page(const std::string& root_text, std::string shown = {}) {
    Uuid root = cell(root_text);
    last_opened(page("Typing", {root}));
    start();
    EXPECT_TRUE(main_window());
    EXPECT_TRUE(draws(main(), shown.empty() ? root_text : shown));
    return root;
  }
  // Escape as a person presses it to leave the cell: first for the menu while one is drawn.
  void leave_cell() {
    for (int i = 0; i < 3 && menu(); ++i) press("escape");
    ASSERT_EQ(menu(), nullptr);
    press("escape");
  }
  bool editing() { return key_contexts(main()).find("CellsEditorEditing") != std::string::npos; }
  const kit::Node* menu() { return drawn(main()).by_id("completion-menu"); }
  // The children of `parent` the server holds, by their texts, in order.
  std::vector<std::string> children_texts(const Uuid& parent) {
    std::vector<std::string> out;
    auto ids = api().find_children(parent);
    EXPECT_TRUE(ids) << ids.error();
    if (!ids) return out;
    for (const auto& id : *ids) out.push_back(content_of(id).value_or("<missing>"));
    return out;
  }
  // The lines of text the last frame painted.
  std::vector<const kit::TextPrimitive*> painted_lines() {
    std::vector<const kit::TextPrimitive*> out;
    for (const auto& p : t.platform_window(main()).scene().primitives)
      if (const auto* line = std::get_if<kit::TextPrimitive>(&p)) out.push_back(line);
    return out;
  }
  const kit::TextPrimitive* painted_line(std::string_view text) {
    for (const auto* line : painted_lines())
      if (line->text == text) return line;
    ADD_FAILURE() << "no line painted with the text \"" << text << "\"";
    return nullptr;
  }
  // The style run of a painted line that covers its byte `at`.
  static const kit::TextRun* run_at(const kit::TextPrimitive& line, std::size_t at) {
    std::size_t start = 0;
    for (const auto& run : line.line->runs) {
      if (at < start + run.len) return &run;
      start += run.len;
    }
    return nullptr;
  }
  static bool same_color(kit::Hsla a, kit::Hsla b) {
    return std::abs(a.h - b.h) < 0.01f && std::abs(a.s - b.s) < 0.01f &&
           std::abs(a.l - b.l) < 0.01f && std::abs(a.a - b.a) < 0.01f;
  }
  static kit::Hsla hex(std::string_view h) { return *kit::syntax::parse_hex_color(h); }
};

TEST_F(CellTyping, TheLinkMenuIsDrawnUnderTheWordWithItsEntriesAndEscapeClosesItVisibly) {
  Uuid parent = cell("Projects");
  cell("kestrel migration plan", parent);
  Uuid root = start_on_page("notes");
  press("i");
  type(" kestrel");
  ASSERT_TRUE(settle_until([&] { return menu() != nullptr; }));
  const kit::Node* shown_menu = menu();
  // The hit's label and its breadcrumb line are drawn in the menu.
  EXPECT_TRUE(draws(main(), "kestrel migration plan"));
  EXPECT_TRUE(draws(main(), "Projects"));
  // Under the edited row, at the completed word, inside the window.
  const kit::Node* editor = drawn(main()).by_id("cell-editor");
  ASSERT_NE(editor, nullptr);
  const kit::Bounds box = shown_menu->layout.bounds;
  EXPECT_GE(box.top(), editor->layout.bounds.top() + 10);
  EXPECT_GT(box.left(), editor->layout.bounds.left() + 20);  // not at the line's start
  EXPECT_LT(box.left(), editor->layout.bounds.right());
  const kit::Size window = t.window(main()).viewport_size();
  EXPECT_LE(box.right(), window.width);
  EXPECT_LE(box.bottom(), window.height);

  press("escape");
  EXPECT_EQ(menu(), nullptr);
  EXPECT_FALSE(draws(main(), "kestrel migration plan"));
  EXPECT_TRUE(editing()) << key_contexts(main());
  press("escape");
  EXPECT_FALSE(editing());
  EXPECT_EQ(content_of(root), "notes kestrel");
}

TEST_F(CellTyping, TabConfirmsTheDrawnEntryAsALinkToThatCell) {
  Uuid target = cell("kestrel migration plan");
  Uuid root = start_on_page("notes");
  press("i");
  type(" kestrel");
  ASSERT_TRUE(settle_until([&] { return menu() != nullptr; }));
  press("tab");
  EXPECT_EQ(menu(), nullptr);
  press("escape");
  EXPECT_EQ(content_of(root),
            "notes [kestrel migration plan](ulvane://cell/" + target.to_string() + ") ");
}

TEST_F(CellTyping, EveryEscapeShowsWhatItDidSoSubtasksTypedOneAfterAnotherBecomeTwoCells) {
  Uuid project = start_on_page("project");
  press("o");
  type("subtask A");
  ASSERT_EQ(menu(), nullptr);  // nothing else holds an "A" yet: no menu, visible or not
  press("escape");
  ASSERT_FALSE(editing());
  press("tab");
  press("o");
  type("subtask B");
  // Now the first subtask matches: its entry is drawn, and escape closes what is drawn.
  ASSERT_TRUE(settle_until([&] { return menu() != nullptr; }));
  EXPECT_TRUE(draws(main(), "subtask A"));
  press("escape");
  EXPECT_EQ(menu(), nullptr);
  EXPECT_TRUE(editing());
  press("escape");
  EXPECT_FALSE(editing());
  EXPECT_EQ(children_texts(project), (std::vector<std::string>{"subtask A", "subtask B"}));
}

TEST_F(CellTyping, BracketPairsCloseWrapAndOpenALineAsTheCellEditorsTableSays) {
  Uuid root = start_on_page("words");
  // Each case starts editing the row, clears it, types, and saves with escape. Characters
  // other than letters, digits and spaces arrive as an input method commits them.
  struct Step {
    bool key;  // a key pressed, else text typed
    std::string text;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string want;
  };
  const Case cases[] = {
      {"an apostrophe closes itself", {{false, "'"}, {false, "x"}}, "'x'"},
      {"and steps over its partner", {{false, "'x'"}, {false, "!"}}, "'x'!"},
      {"but not after a word", {{false, "it's"}}, "it's"},
      {"an opening bracket wraps the selection",
       {{false, "a word"}, {true, "shift-left shift-left shift-left shift-left"}, {false, "("}},
       "a (word)"},
      {"a full-width one too",
       {{false, "a word"}, {true, "shift-left shift-left shift-left shift-left"}, {false, "【"}},
       "a 【word】"},
      {"enter between braces puts the closing one on its own line",
       {{false, "{"}, {true, "enter"}, {false, "x"}},
       "{\nx\n}"},
      {"enter between parentheses does not", {{false, "("}, {true, "enter"}}, "(\n)"},
      {"pairs outside the table are typed as they are", {{false, "《"}, {false, "（"}}, "《（"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    press("i");
    ASSERT_TRUE(editing()) << key_contexts(main());
    press("cmd-a backspace");
    for (int i = 0; i < 3 && menu(); ++i) press("escape");
    for (const auto& step : c.steps) {
      if (step.key)
        press(step.text);
      else
        type(step.text);
    }
    leave_cell();
    ASSERT_FALSE(editing());
    EXPECT_EQ(content_of(root), c.want);
  }
}

TEST_F(CellTyping, UndoTakesBackTheWholeRunOfTypingThenTheStepBeforeIt) {
  Uuid root = start_on_page("notes");
  press("i");
  type(" first");
  press("enter");
  type("second words");
  press("cmd-z");  // the words typed since the line break
  leave_cell();
  EXPECT_EQ(content_of(root), "notes first\n");

  press("i");
  type(" again");
  press("cmd-z cmd-z");  // nothing before this edit's first keystroke is taken back
  leave_cell();
  EXPECT_EQ(content_of(root), "notes first\n");
}

TEST_F(CellTyping, TheEditedCellIsColouredSizedAndSelectedInTheCellEditorsOwnLook) {
  Uuid root = start_on_page("# Title", "Title");
  press("i");
  const kit::TextPrimitive* line = painted_line("# Title");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->style.font_size, 14.f);
  // The heading's marker in the theme's keyword colour, not the kit's heading red.
  const kit::Hsla marker = run_at(*line, 0)->color;
  EXPECT_TRUE(same_color(marker, hex("#c678dd"))) << marker.h << " " << marker.s << " " << marker.l;
  // Its text in the theme's function colour, as the whole heading line is captured.
  const kit::Hsla title = run_at(*line, 3)->color;
  EXPECT_TRUE(same_color(title, hex("#61afef"))) << title.h << " " << title.s << " " << title.l;
  // A selection is painted in the editor's selection colour.
  press("cmd-a");
  const kit::Hsla selection{0.625f, 0.6667f, 0.8353f, 0.6667f};
  bool selection_painted = false;
  for (const auto& p : t.platform_window(main()).scene().primitives)
    if (const auto* quad = std::get_if<kit::QuadPrimitive>(&p))
      if (quad->background && same_color(*quad->background, selection)) selection_painted = true;
  EXPECT_TRUE(selection_painted);
  press("escape");
  EXPECT_EQ(content_of(root), "# Title");
}

TEST_F(CellTyping, RowsDrawHeadingsLargerAndCodeInAFixedWidthFace) {
  const Uuid heading = cell("# Title"), body = cell("Body"), inline_code = cell("run `iii` or `MMM`"),
             fenced = cell("```\nfenced\n```");
  last_opened(page("Looks", {heading, body, inline_code, fenced}));
  start();
  ASSERT_TRUE(main_window());
  ASSERT_TRUE(draws(main(), "run iii or MMM"));

  const kit::TextPrimitive* title = painted_line("Title");
  const kit::TextPrimitive* plain = painted_line("Body");
  ASSERT_TRUE(title && plain);
  EXPECT_GT(run_at(*title, 0)->scale, 1.f);
  EXPECT_EQ(run_at(*title, 0)->weight, kit::FontWeight::Bold);
  // Larger glyphs: a heading's line is wider than the same number of body characters.
  EXPECT_GT(title->line->width / 5, plain->line->width / 4 * 1.1f);
  // And on a line of its own height: the heading's row is taller than a body row.
  EXPECT_GT(title->box_height(), plain->box_height() * 1.5f);
  EXPECT_EQ(run_at(*plain, 0)->scale, 1.f);
  EXPECT_EQ(run_at(*plain, 0)->family, "");

  // Code spans and blocks: the code face with its fallback, 13 px beside 14 px text.
  const kit::TextPrimitive* spans = painted_line("run iii or MMM");
  const kit::TextPrimitive* block = painted_line("fenced");
  ASSERT_TRUE(spans && block);
  for (auto [line, at] : {std::pair{spans, 4}, {spans, 11}, {block, 0}}) {
    const kit::TextRun* run = run_at(*line, static_cast<std::size_t>(at));
    ASSERT_NE(run, nullptr) << line->text << " @" << at;
    EXPECT_EQ(run->family, "Monaco,Monospace") << line->text << " @" << at;
    EXPECT_FLOAT_EQ(run->scale, 13.f / 14.f) << line->text << " @" << at;
  }
  EXPECT_EQ(run_at(*spans, 0)->family, "");  // the words around the code keep the body face
  EXPECT_EQ(run_at(*spans, 8)->family, "");
}

}  // namespace
}  // namespace ulvane::testing
