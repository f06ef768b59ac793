/*
 * Checks the matching, ordering and confirming of completions. The first test calls the fuzzy
 * matcher directly and compares scores only with one another, so the exact score values stay free
 * to change. The others build a menu from a hand-made response, change its query and then read its
 * entries, selection and scroll position. The last one confirms an item into a real editor, where
 * the provider, the item's callback and the undo history all take part.
 */
#include <gtest/gtest.h>

#include "kit/editor/completion.hpp"

namespace kit::editor {
namespace {

TEST(FuzzyMatch, MatchesSubsequencesAndRanksRunsAndWordStarts) {
  struct Case {
    const char* query;
    const char* candidate;
    bool matches;
  };
  // A match needs the query's characters in order but not side by side. "slt" passes in
  // s-e-l-e-c-t, while "tls" fails because nothing follows the final t. Case is ignored, and an
  // empty query matches.
  const Case cases[] = {
      {"", "anything", true},   {"sel", "SELECT", true},  {"slt", "select", true},
      {"tls", "select", false}, {"xyz", "select", false}, {"漢字", "漢a字", true},
      {"字漢", "漢字", false},  {"select", "sel", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fuzzy_match(c.query, c.candidate).has_value(), c.matches)
        << c.query << " in " << c.candidate;

  auto score = [](const char* q, const char* c) { return fuzzy_match(q, c)->score; };
  EXPECT_GT(score("fb", "foo_bar"), score("fb", "fabulous"));  // word starts
  EXPECT_GT(score("gc", "getCell"), score("gc", "grace"));     // camelCase humps
  EXPECT_GT(score("abc", "abcdef"), score("abc", "axbxcx"));   // runs
  EXPECT_EQ(fuzzy_match("lp", "alpha")->positions, (std::vector<size_t>{1, 2}));
}

CompletionResponse words(std::vector<std::string> labels, Range r) {
  CompletionResponse resp;
  // The same word serves as inserted text and label, and every item shares one replacement range.
  for (auto& l : labels) resp.items.push_back({r, l, l, "", "", "", nullptr});
  return resp;
}

TEST(CompletionMenu, SelectionWrapsAndScrollsWithinTheVisibleRows) {
  // Five items with at least 2 and at most 3 rows shown. With item 4 selected the window holds
  // rows 2 to 4, hence a scroll top of 2.
  CompletionMenu m(words({"a1", "a2", "a3", "a4", "a5"}, {0, 0}), true, true, 2, 3);
  EXPECT_EQ(m.visible_count(), 3u);
  m.select_previous();  // wraps to the last, scrolled into view
  EXPECT_EQ(m.selected(), std::optional<size_t>(4));
  EXPECT_EQ(m.scroll_top(), 2u);
  m.select_next();
  EXPECT_EQ(m.selected(), std::optional<size_t>(0));
  EXPECT_EQ(m.scroll_top(), 0u);
  m.set_query("5");
  EXPECT_EQ(m.entries().size(), 1u);
  EXPECT_EQ(m.visible_count(), 2u);  // never fewer rows than the minimum
  m.set_query("q");
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(m.selected());
  m.select_next();  // nothing to select: no effect
  TextEditor e;
  EXPECT_FALSE(m.confirm(e, nullptr));
  // A provider that sorts nothing keeps its order; one that filters nothing keeps every item.
  CompletionMenu unsorted(words({"xab", "ab"}, {0, 0}), false, true);
  // "ab" is the exact match, yet with sorting off "xab" stays first because the response listed it
  // first.
  unsorted.set_query("ab");
  EXPECT_EQ(unsorted.selected_item()->label, "xab");
  CompletionMenu unfiltered(words({"one", "two"}, {0, 0}), true, false);
  unfiltered.set_query("zz");
  EXPECT_EQ(unfiltered.entries().size(), 2u);
}

struct ImportProvider : CompletionProvider {
  CompletionResponse completions(const TextEditor&, size_t) override { return {}; }
  bool is_completion_trigger(const TextEditor&, size_t, std::string_view) override { return false; }
  bool resolve(CompletionItem& item) override {
    item.documentation = "resolved";
    return true;
  }
  std::vector<std::pair<Range, std::string>> additional_edits(const CompletionItem&) override {
    return {{{0, 0}, "use x;\n"}};
  }
};

TEST(CompletionMenu, ConfirmReplacesUpToTheCaretWithExtraEditsInOneStep) {
  TextEditor e(EditorMode::Full, "call fo");
  e.move_to_end(false);
  // The range 5..6 covers just the "f", but the caret stands at 7. Confirming has to stretch it to
  // the caret, or the "o" would be left behind as "fooo".
  auto resp = words({"format", "foo"}, {5, 6});  // the range was taken before the last key
  int confirmed = 0;
  resp.items[1].on_confirm = [&](TextEditor& ed) {
    ++confirmed;
    ed.insert("(");
  };
  CompletionMenu m(std::move(resp), true, true);
  m.set_query("fo");
  ImportProvider p;
  auto item = m.confirm(e, &p, 1);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label, "foo");
  EXPECT_EQ(item->documentation, "resolved");
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(e.text(), "use x;\ncall foo()");
  e.undo();  // the callback's own edit
  // The second undo takes back the completed word and the "use x;" line together, which shows that
  // they were one step.
  e.undo();
  EXPECT_EQ(e.text(), "call fo");
}

}  // namespace
}  // namespace kit::editor
