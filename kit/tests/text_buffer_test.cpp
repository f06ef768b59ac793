#include <gtest/gtest.h>

#include <random>

#include "kit/text/buffer.hpp"

namespace kit::textbuf {
namespace {

// Walks the clusters of the whole text forward and back.
std::vector<std::string> clusters_forward(const Buffer& b) {
  std::vector<std::string> out;
  for (size_t o = 0; o < b.size();) {
    size_t n = b.next_boundary(o);
    EXPECT_GT(n, o);
    out.emplace_back(b.slice({o, n}));
    o = n;
  }
  return out;
}

std::vector<std::string> clusters_backward(const Buffer& b) {
  std::vector<std::string> out;
  for (size_t o = b.size(); o > 0;) {
    size_t p = b.prev_boundary(o);
    EXPECT_LT(p, o);
    out.insert(out.begin(), std::string(b.slice({p, o})));
    o = p;
  }
  return out;
}

TEST(TextBuffer, ClustersAndClampingOverScripts) {
  struct Case {
    const char* name;
    std::vector<std::string> clusters;
  };
  const Case cases[] = {
      {"ascii", {"a", "b", " ", "c"}},
      {"cjk", {"漢", "字", "か", "な"}},
      {"emoji modifier", {"x", "👍🏽", "y"}},
      {"zwj family", {"👨‍👩‍👧", "!"}},
      {"flags", {"🇫🇷", "🇩🇪"}},
      {"combining marks", {"e\u0301", "a\u0308\u0323", "z"}},
      {"crlf and rows", {"a", "\r\n", "b", "\n", "\n", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::vector<size_t> bounds{0};
    for (const auto& cl : c.clusters) {
      text += cl;
      bounds.push_back(text.size());
    }
    Buffer b(text);
    EXPECT_EQ(clusters_forward(b), c.clusters);
    EXPECT_EQ(clusters_backward(b), c.clusters);
    // Every offset clamps to the last cluster boundary at or before it.
    for (size_t o = 0; o <= text.size() + 2; ++o) {
      size_t want = *std::prev(std::upper_bound(bounds.begin(), bounds.end(), o));
      EXPECT_EQ(b.clamp(o), want) << "offset " << o;
    }
  }
}

TEST(TextBuffer, EditsInsideACharacterClampAndStayValidUtf8) {
  Buffer b("a👍🏽b");  // the emoji cluster spans bytes 1..9
  // An insertion aimed inside the cluster lands before it.
  EXPECT_EQ(b.insert(3, "X"), (Range{1, 2}));
  EXPECT_EQ(b.text(), "aX👍🏽b");
  // A deletion whose ends fall inside clusters keeps to their starts: here it removes "X" only.
  b.erase({1, 5});
  EXPECT_EQ(b.text(), "a👍🏽b");
  // Invalid input becomes U+FFFD: stray continuation, truncated sequence, overlong, surrogate.
  b.insert(0, "\x80|\xE6\x97|\xC0\xAF|\xED\xA0\x80|");
  EXPECT_EQ(b.text(), "\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|a👍🏽b");
  Buffer raw("\xFF ok");
  EXPECT_EQ(raw.text(), "\uFFFD ok");
}

TEST(TextBuffer, PointsFollowRowsThroughEdits) {
  Buffer b("one\ntwo\n\nfour");
  EXPECT_EQ(b.row_count(), 4u);
  EXPECT_EQ(b.offset_to_point(5), (Point{1, 1}));
  EXPECT_EQ(b.point_to_offset({2, 0}), 8u);
  EXPECT_EQ(b.point_to_offset({1, 99}), 7u);  // past a row's end: its end
  EXPECT_EQ(b.point_to_offset({9, 0}), b.size());
  EXPECT_EQ(b.row_text(3), "four");

  // The row index kept through random edits matches one built from scratch.
  std::mt19937 rng(7);
  const char* pieces[] = {"\n", "ab", "漢\n字", "", "\n\n", "é"};
  for (int i = 0; i < 300; ++i) {
    size_t s = rng() % (b.size() + 1), e = s + rng() % 4;
    b.edit({s, e}, pieces[rng() % 6]);
    Buffer fresh(b.text());
    ASSERT_EQ(b.row_count(), fresh.row_count()) << "edit " << i;
    for (uint32_t r = 0; r < b.row_count(); ++r) ASSERT_EQ(b.row_range(r), fresh.row_range(r));
  }
}

TEST(TextBuffer, AnchorsKeepTheirSideThroughEdits) {
  Buffer b("hello world");
  Anchor left = b.anchor(5, Bias::Left), right = b.anchor(5, Bias::Right);
  Anchor before = b.anchor(2), after = b.anchor(8);
  b.insert(5, ",");
  EXPECT_EQ(b.resolve(left), 5u);
  EXPECT_EQ(b.resolve(right), 6u);
  EXPECT_EQ(b.resolve(before), 2u);
  EXPECT_EQ(b.resolve(after), 9u);
  // Deleting the text around an anchor collapses it to the deletion point.
  Anchor inside = b.anchor(8);
  b.erase({6, 10});  // " wor"
  EXPECT_EQ(b.resolve(inside), 6u);
  EXPECT_EQ(b.resolve(after), 6u);
  // Undo brings the text back; an anchor taken earlier resolves by the same rules.
  b.undo();
  EXPECT_EQ(b.text(), "hello, world");
  EXPECT_EQ(b.resolve(before), 2u);
  EXPECT_EQ(b.resolve(right), 10u);  // right-biased at the re-insertion point
}

TEST(TextBuffer, TransactionsGroupUndoAndRedo) {
  Buffer b("abc");
  std::vector<std::string> events;
  auto s1 = b.on_edit([&](const EditEvent& e) {
    events.push_back("edit " + e.edit.old_text + ">" + e.edit.new_text);
  });
  auto s2 = b.on_transaction_end([&](const TransactionEvent& e) {
    events.push_back("end " + std::to_string(e.edits.size()) + (e.undo ? " undo" : ""));
  });

  b.start_transaction();
  b.insert(3, "d");
  b.start_transaction();  // nested: still one step
  b.erase({0, 1});
  b.end_transaction();
  EXPECT_TRUE(events.size() == 2u);  // no end yet
  b.end_transaction();
  b.insert(0, "X");
  EXPECT_EQ(b.text(), "Xbcd");
  EXPECT_EQ(events, (std::vector<std::string>{"edit >d", "edit a>", "end 2", "edit >X", "end 1"}));

  b.undo();
  EXPECT_EQ(b.text(), "bcd");
  b.undo();
  EXPECT_EQ(b.text(), "abc");
  EXPECT_FALSE(b.can_undo());
  EXPECT_TRUE(b.undo().empty());
  b.redo();
  EXPECT_EQ(b.text(), "bcd");
  EXPECT_EQ(events.back(), "end 2 undo");

  // A new edit drops what could be redone.
  b.insert(0, "Z");
  EXPECT_FALSE(b.can_redo());
  b.undo();
  b.undo();
  EXPECT_EQ(b.text(), "abc");

  // A transaction without edits leaves no undo step.
  b.start_transaction();
  b.end_transaction();
  EXPECT_FALSE(b.can_undo());

  s1.reset();
  events.clear();
  b.insert(0, "q");
  EXPECT_EQ(events, (std::vector<std::string>{"end 1"}));
}

TEST(TextBuffer, WordBoundariesFollowUnicodeRules) {
  Buffer b("hello, wide world\n今日は良い天気です 👍🏽ok");
  struct Step {
    size_t from;
    size_t next_end;
    size_t prev_start;
  };
  size_t row1 = b.point_to_offset({1, 0});
  const Step steps[] = {
      {0, 5, 0},
      {5, 11, 0},            // skips ", "
      {17, row1 + 6, 12},    // end of row: on to the first word of the next
      {row1, row1 + 6, 12},  // start of row: back to the last word of the previous
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.from);
    EXPECT_EQ(b.next_word_end(s.from), s.next_end);
    EXPECT_EQ(b.prev_word_start(s.from), s.prev_start);
  }
  // Japanese has no spaces: words come from the dictionary, so a word end lies inside the run
  // and before its end.
  size_t run_end = b.text().find(' ', row1);
  size_t w = b.next_word_end(row1);
  EXPECT_GT(w, row1);
  EXPECT_LT(w, run_end);
  EXPECT_TRUE(b.is_boundary(w));
  EXPECT_EQ(b.next_word_end(b.size() - 1), b.size());
  EXPECT_EQ(b.prev_word_start(0), 0u);
}

}  // namespace
}  // namespace kit::textbuf
