#include <gtest/gtest.h>

#include "kit/editor/text_editor.hpp"

namespace kit::editor {
namespace {

// The text with "|" at each caret (and "[" "]" around selections).
std::string shown(const TextEditor& e) {
  std::string out = e.text();
  auto sels = e.selections();
  for (auto it = sels.rbegin(); it != sels.rend(); ++it) {
    if (it->empty()) {
      out.insert(it->head, "|");
    } else {
      out.insert(it->end(), it->reversed() ? "]" : "|]");
      out.insert(it->start(), it->reversed() ? "[|" : "[");
    }
  }
  return out;
}

TEST(TextEditor, CaretMovesAndDeletesWholeClusters) {
  // ASCII, CJK, an emoji with a skin tone, a ZWJ family, a letter with combining marks.
  const std::vector<std::string> clusters = {
      "a", "漢", "👍🏽", "👨‍👩‍👧", "e\u0301\u0323", "z"};
  std::string text;
  for (const auto& c : clusters) text += c;
  TextEditor e(EditorMode::Full, text);
  e.move_to_beginning(false);
  size_t at = 0;
  for (const auto& c : clusters) {
    e.move_right(false);
    at += c.size();
    ASSERT_EQ(e.newest_selection().head, at) << c;
  }
  for (size_t i = clusters.size(); i-- > 0;) {
    e.move_left(false);
    at -= clusters[i].size();
    ASSERT_EQ(e.newest_selection().head, at) << clusters[i];
  }
  // Deleting forward and back takes a cluster at a time.
  e.move_right(false);
  e.delete_forward();
  EXPECT_EQ(shown(e), "a|👍🏽👨‍👩‍👧e\u0301\u0323z");
  e.move_right(false);
  e.move_right(false);
  e.backspace();
  EXPECT_EQ(shown(e), "a👍🏽|e\u0301\u0323z");
  e.move_right(true);
  EXPECT_EQ(shown(e), "a👍🏽[e\u0301\u0323|]z");
  // A caret set inside a cluster is clamped before it; typing there keeps the text valid.
  e.set_selections({{5, 5}});
  EXPECT_EQ(e.newest_selection().head, 1u);
  e.insert("中");
  EXPECT_EQ(e.text(), "a中👍🏽e\u0301\u0323z");
}

TEST(TextEditor, TypingCjkAndWordMovement) {
  TextEditor e(EditorMode::Full);
  for (const char* t : {"今日", "は", " ", "ok"}) e.insert(t);
  EXPECT_EQ(shown(e), "今日は ok|");
  e.move_word_left(false);
  EXPECT_EQ(shown(e), "今日は |ok");
  e.move_word_left(true);  // a dictionary word boundary inside the Japanese run
  size_t head = e.newest_selection().head;
  EXPECT_LT(head, std::string("今日は").size());
  EXPECT_EQ(head % 3, 0u);
  e.move_to_beginning(false);
  e.move_word_right(false);
  EXPECT_EQ(e.newest_selection().head, e.buffer().next_word_end(0));
  e.move_to_end(false);
  e.delete_word_left();
  EXPECT_EQ(shown(e), "今日は |");
}

TEST(TextEditor, LinesParagraphsAndVerticalMovementKeepTheGoalColumn) {
  TextEditor e(EditorMode::Full, "  abcdef\nxy\n漢字かな\n\npara two\nend");
  e.set_selections({{5, 5}});  // column 5 on row 0
  e.move_down(false);
  EXPECT_EQ(e.buffer().offset_to_point(e.newest_selection().head), (textbuf::Point{1, 2}));
  e.move_down(false);  // the goal column survives a short row; columns count clusters
  EXPECT_EQ(e.buffer().offset_to_point(e.newest_selection().head), (textbuf::Point{2, 12}));
  e.move_up(true);
  e.move_up(true);
  EXPECT_EQ(e.newest_selection(), (Selection{24, 5}));
  e.move_to_line_start(false, true);
  EXPECT_EQ(e.newest_selection().head, 2u);  // indentation first
  e.move_to_line_start(false, true);
  EXPECT_EQ(e.newest_selection().head, 0u);
  e.move_to_line_end(false);
  EXPECT_EQ(e.newest_selection().head, 8u);
  e.move_to_paragraph_end(false);
  EXPECT_EQ(e.buffer().offset_to_point(e.newest_selection().head), (textbuf::Point{2, 12}));
  e.move_to_paragraph_end(false);
  EXPECT_EQ(e.newest_selection().head, e.text().size());
  e.move_to_paragraph_start(false);
  EXPECT_EQ(e.buffer().offset_to_point(e.newest_selection().head), (textbuf::Point{4, 0}));
  e.move_up(false);
  e.move_up(false);
  e.delete_to_line_end();
  EXPECT_EQ(e.buffer().row_text(2), "");
  e.move_to_beginning(false);
  e.move_right(false);
  e.move_right(false);
  e.move_right(false);
  e.delete_to_line_start();
  EXPECT_EQ(e.buffer().row_text(0), "bcdef");
  e.move_up(false);  // from the first row: the start
  e.move_to_end(false);
  e.move_down(false);  // from the last row: the end
  EXPECT_EQ(e.newest_selection().head, e.text().size());
}

TEST(TextEditor, BracketsCloseAndSkipIncludingFullWidthPairs) {
  struct Case {
    std::vector<std::string> typed;
    std::string want;
  };
  const Case cases[] = {
      {{"("}, "(|)"},
      {{"(", "x", ")"}, "(x)|"},
      {{"[", "{"}, "[{|}]"},
      {{"\""}, "\"|\""},
      {{"\"", "a", "\""}, "\"a\"|"},
      {{"a", "\""}, "a\"|"},  // a quote after a word closes nothing
      {{"【"}, "【|】"},
      {{"【", "x", "】"}, "【x】|"},
      {{"《", "》"}, "《》|"},
      {{"（", "一", "）"}, "（一）|"},
  };
  for (const auto& c : cases) {
    TextEditor e;
    std::string log;
    for (const auto& t : c.typed) log += t + " ";
    SCOPED_TRACE(log);
    for (const auto& t : c.typed) e.insert(t);
    EXPECT_EQ(shown(e), c.want);
  }
  // Before a word nothing closes; backspace inside a fresh pair removes both halves.
  TextEditor e(EditorMode::Full, "x");
  e.move_to_beginning(false);
  e.insert("(");
  EXPECT_EQ(shown(e), "(|x");
  e.move_to_end(false);
  e.insert("【");
  e.backspace();
  EXPECT_EQ(shown(e), "(x|");
  e.set_auto_close(false);
  e.insert("[");
  EXPECT_EQ(shown(e), "(x[|");
}

TEST(TextEditor, BracketsWrapASelectionAndOpenALineOnlyWhereThePairAsks) {
  // The pairs an editor is given replace the default ones.
  const std::vector<BracketPair> pairs = {{"(", ")"}, {"'", "'"}, {"{", "}", true, true}};
  struct Case {
    std::string text;
    Selection selection;
    std::string typed;  // "\n": a line break
    std::string want;
  };
  const Case cases[] = {
      {"a word", {2, 6}, "(", "a ([word|])"},
      {"a word", {6, 2}, "(", "a ([|word])"},  // reversed: the caret stays at the start
      {"a word", {2, 6}, "'", "a '[word|]'"},
      {"a word", {2, 6}, "[", "a [|"},  // not one of these pairs: typed over the selection
      {"", {0, 0}, "'", "'|'"},
      {"it", {2, 2}, "'", "it'|"},  // an apostrophe after a word closes nothing
      {"", {0, 0}, "[", "[|"},
      {"", {0, 0}, "《", "《|"},
      {"{}", {1, 1}, "\n", "{\n|\n}"},
      {"()", {1, 1}, "\n", "(\n|)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " + " + c.typed);
    TextEditor e(EditorMode::Full, c.text);
    e.set_bracket_pairs(pairs);
    e.set_selections({c.selection});
    if (c.typed == "\n")
      e.newline();
    else
      e.insert(c.typed);
    EXPECT_EQ(shown(e), c.want);
  }
  // Wrapping is one undo step.
  TextEditor e(EditorMode::Full, "a word");
  e.set_bracket_pairs(pairs);
  e.set_selections({{2, 6}});
  e.insert("{");
  EXPECT_EQ(e.text(), "a {word}");
  e.undo();
  EXPECT_EQ(e.text(), "a word");
}

TEST(TextEditor, UndoRedoByStepAcrossSelections) {
  TextEditor e(EditorMode::Full, "one two");
  e.set_selections({{3, 3}, {7, 7}});
  e.insert("!");  // one step over both carets
  EXPECT_EQ(shown(e), "one!| two!|");
  e.move_left(false);  // a moved caret ends the run of typing
  e.move_right(false);
  e.insert("?");
  e.backspace();
  e.backspace();
  EXPECT_EQ(shown(e), "one| two|");
  e.undo();
  EXPECT_EQ(e.text(), "one! two!");
  e.undo();
  EXPECT_EQ(e.text(), "one!? two!?");
  e.undo();
  e.undo();
  EXPECT_EQ(e.text(), "one two");
  EXPECT_FALSE(e.undo());
  e.redo();
  EXPECT_EQ(e.text(), "one! two!");
  // Cut and paste over two selections.
  e.set_selections({{0, 3}, {5, 8}});
  EXPECT_EQ(e.copy_text(), "one\ntwo");
  EXPECT_EQ(e.cut(), "one\ntwo");
  EXPECT_EQ(shown(e), "|! |!");
  e.undo();
  EXPECT_EQ(e.text(), "one! two!");
  e.select_all();
  e.set_read_only(true);
  EXPECT_FALSE(e.insert("x"));
  EXPECT_FALSE(e.backspace());
  EXPECT_EQ(e.cut(), "");
  EXPECT_FALSE(e.undo());
  EXPECT_EQ(e.text(), "one! two!");
}

TEST(TextEditor, ARunOfTypingIsOneUndoStepUntilSomethingElseHappens) {
  TextEditor e(EditorMode::Full, "start ");
  e.move_to_end(false);
  for (const char* t : {"h", "e", "l", "l", "o", " ", "(", "x"}) e.insert(t);
  EXPECT_EQ(shown(e), "start hello (x|)");
  e.newline();  // a line break is an edit of its own and ends the run
  for (const char* t : {"w", "o"}) e.insert(t);
  e.move_left(false);  // so does moving the caret
  e.insert("r");
  EXPECT_EQ(e.text(), "start hello (x\nwro)");
  e.undo();
  EXPECT_EQ(e.text(), "start hello (x\nwo)");
  e.undo();
  EXPECT_EQ(e.text(), "start hello (x\n)");
  e.undo();
  EXPECT_EQ(e.text(), "start hello (x)");
  e.undo();
  EXPECT_EQ(shown(e), "start |");
  e.redo();
  EXPECT_EQ(e.text(), "start hello (x)");
  // A backspace ends it too: what is typed after it is a step of its own.
  e.move_to_end(false);
  e.insert("a");
  e.backspace();
  e.insert("b");
  e.undo();
  EXPECT_EQ(e.text(), "start hello (x)");
}

TEST(TextEditor, ModesDecideWhatALineBreakDoes) {
  TextEditor single(EditorMode::SingleLine, "a\nb");
  EXPECT_EQ(single.text(), "a b");
  EXPECT_FALSE(single.newline());
  single.move_to_end(false);
  single.paste("x\r\ny\nz");
  EXPECT_EQ(single.text(), "a bx y z");
  EXPECT_EQ(single.buffer().row_count(), 1u);
  EXPECT_EQ(single.visible_lines(), 1);

  TextEditor grow(EditorMode::AutoHeight);
  grow.set_line_limits(2, 4);
  EXPECT_EQ(grow.visible_lines(), 2);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(grow.newline());
  EXPECT_EQ(grow.visible_lines(), 4);
  grow.paste("p\r\nq");
  EXPECT_EQ(grow.buffer().row_count(), 8u);

  TextEditor full;
  full.insert("ab");
  full.move_left(false);
  full.newline();
  full.tab();
  EXPECT_EQ(shown(full), "a\n\t|b");
}

TEST(TextEditor, OverlappingSelectionsMergeAndTheNewestIsKept) {
  TextEditor e(EditorMode::Full, "abcdefgh");
  e.set_selections({{0, 3}, {6, 7}, {2, 5}});
  ASSERT_EQ(e.selections().size(), 2u);
  EXPECT_EQ(e.selections()[0], (Selection{0, 5}));
  EXPECT_EQ(e.newest_selection(), (Selection{0, 5}));
  e.add_selection({8, 8});
  EXPECT_EQ(e.newest_selection(), (Selection{8, 8}));
  e.move_to_end(false);  // every caret at the end: one remains
  EXPECT_EQ(e.selections().size(), 1u);
}

}  // namespace
}  // namespace kit::editor
