#include <gtest/gtest.h>

#include "kit/markdown/markdown.hpp"

namespace kit::markdown {
namespace {

// The style of the display text `piece` (its first occurrence), which must be one run.
const Style* style_of(const Rendered& r, std::string_view piece) {
  size_t at = r.text.find(piece);
  for (const auto& run : r.runs)
    if (run.start <= at && at + piece.size() <= run.end) return &run.style;
  return nullptr;
}

TEST(Markdown, BlocksAndInlinesBecomeStyledRuns) {
  auto reg = syntax::builtin_registry();
  std::string src =
      "# Title\n\nSome **bold** and *em* with `code` and [a link](http://x.y).\n\n"
      "> quoted\n\n- one\n- two\n\n1. first\n2. second\n\n```sql\nSELECT 1\n```\n";
  Rendered r = render(src, reg.get());
  EXPECT_EQ(r.text,
            "Title\nSome bold and em with code and a link.\nquoted\n• one\n• two\n1. first\n"
            "2. second\nSELECT 1");
  ASSERT_TRUE(style_of(r, "Title"));
  EXPECT_EQ(style_of(r, "Title")->heading, 1);
  EXPECT_TRUE(style_of(r, "bold")->strong);
  EXPECT_TRUE(style_of(r, "em")->italic);
  EXPECT_TRUE(style_of(r, "code")->code);
  EXPECT_EQ(style_of(r, "a link")->link, "http://x.y");
  EXPECT_TRUE(style_of(r, "quoted")->quote);
  EXPECT_EQ(style_of(r, "one")->list_depth, 1);
  EXPECT_EQ(style_of(r, "SELECT")->capture, "keyword");
  EXPECT_TRUE(style_of(r, "SELECT")->code);
  EXPECT_FALSE(style_of(r, "SELECT")->color);  // the registry's theme is empty
  // Highlighted code takes its colours from the registry's theme.
  reg->set_theme(std::make_shared<syntax::SyntaxTheme>(
      std::vector<std::pair<std::string, Hsla>>{{"keyword", rgb(0xc678dd)}}));
  Rendered themed = render(src, reg.get());
  EXPECT_EQ(style_of(themed, "SELECT")->color, rgb(0xc678dd));
  // A fence with an unknown tag is plain code.
  Rendered plain = render("```klingon\nqapla\n```\n", reg.get());
  EXPECT_EQ(style_of(plain, "qapla")->capture, "");
  EXPECT_TRUE(style_of(plain, "qapla")->code);
}

TEST(Markdown, SearchMatchesGivenInSourceBytesMarkTheDisplayText) {
  std::string src = "# Find me\n\nfind **me** too\n";
  Search s;
  size_t second = src.find("me**");
  s.matches = {{src.find("me"), src.find("me") + 2, ""}, {second, second + 2, ""}};
  s.active = 1;
  Rendered r = render(src, nullptr, &s);
  EXPECT_EQ(r.text, "Find me\nfind me too");
  size_t hits = 0;
  for (const auto& run : r.runs)
    if (run.style.search) {
      ++hits;
      EXPECT_EQ(r.text.substr(run.start, run.end - run.start), "me");
    }
  EXPECT_EQ(hits, 2u);
  ASSERT_TRUE(r.scroll_target);
  EXPECT_EQ(*r.scroll_target, r.text.rfind("me"));
  EXPECT_TRUE(style_of(r, "me too") == nullptr);  // split at the match
}

TEST(Markdown, TheViewRendersOnlyWhenItsInputChanges) {
  MarkdownView v(syntax::builtin_registry());
  v.set_source("a *b*");
  EXPECT_EQ(v.rendered().text, "a b");
  (void)v.rendered();
  EXPECT_EQ(v.render_count(), 1);
  v.set_source("a *b*");
  (void)v.rendered();
  EXPECT_EQ(v.render_count(), 1);
  v.set_search({{{0, 1, ""}}, 0});
  EXPECT_TRUE(v.rendered().runs.front().style.active_search);
  EXPECT_EQ(v.render_count(), 2);
}

}  // namespace
}  // namespace kit::markdown
