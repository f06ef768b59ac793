/*
 * Checks how request targets become typed query records and which text a refusal carries. A whole
 * target goes into a parse function, whose result is either the record or an error string. Form
 * decoding is tested on its own at the end, because its handling of plus signs, escapes and broken
 * UTF-8 shapes the values the parsers see.
 */
#include "server/src/types/query_params.hpp"

#include <gtest/gtest.h>

namespace ulv_server::types {
namespace {

// Errors are compared whole, so each expected text is this prefix plus the cause.
const std::string kPrefix = "Failed to deserialize query string: ";

TEST(QueryParams, SearchDefaultsAndValues) {
  // An empty q counts as present; the missing-field refusal is for a target without the key.
  auto d = parse_search_query("/api/v1/search?q=");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->q, "");
  EXPECT_EQ(d->search_type, "smart");
  EXPECT_EQ(d->limit, 50u);
  EXPECT_EQ(d->offset, 0u);
  EXPECT_FALSE(d->breadcrumb);
  EXPECT_FALSE(d->deleted);

  // Pairs are split before decoding, so %26 ends up inside q as an ampersand instead of ending it.
  // Unknown keys and the empty pair in && are skipped, %2B5 decodes to +5 and reads as 5, and 007
  // reads as 7.
  auto v = parse_search_query(
      "/api/v1/search?foo=1&q=a+b%26c&&search_type=exact&limit=%2B5&offset=007&breadcrumb=true&"
      "deleted=false&max_depth=9");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->q, "a b&c");
  EXPECT_EQ(v->search_type, "exact");
  EXPECT_EQ(v->limit, 5u);
  EXPECT_EQ(v->offset, 7u);
  EXPECT_TRUE(v->breadcrumb);
}

TEST(QueryParams, RefusalsCarryTheExactTexts) {
  struct Case {
    const char* target;
    const char* message;
  };
  // A raw +5 fails because the plus decodes to a space, while %2B alone fails because a sign needs
  // digits after it. A key without = acts like one with an empty value.
  const Case cases[] = {
      {"/api/v1/search", "missing field `q`"},
      {"/api/v1/search?limit=5", "missing field `q`"},
      {"/api/v1/search?q=a&q=b", "duplicate field `q`"},
      {"/api/v1/search?q=a&limit=", "cannot parse integer from empty string"},
      {"/api/v1/search?q=a&limit", "cannot parse integer from empty string"},
      {"/api/v1/search?q=a&limit=+5", "invalid digit found in string"},
      {"/api/v1/search?q=a&limit=-1", "invalid digit found in string"},
      {"/api/v1/search?q=a&limit=%2B", "invalid digit found in string"},
      {"/api/v1/search?q=a&limit=%2D", "invalid digit found in string"},
      {"/api/v1/search?q=a&limit=1.5", "invalid digit found in string"},
      {"/api/v1/search?q=a&offset=18446744073709551616", "number too large to fit in target type"},
      {"/api/v1/search?q=a&breadcrumb=TRUE", "provided string was not `true` or `false`"},
      {"/api/v1/search?q=a&breadcrumb", "provided string was not `true` or `false`"},
      {"/api/v1/search?q=a&deleted=1", "provided string was not `true` or `false`"},
      // the first fault is the one reported
      {"/api/v1/search?limit=x&q=a&q=b", "invalid digit found in string"},
      {"/api/v1/search?q=a&q=b&limit=x", "duplicate field `q`"},
  };
  for (const auto& c : cases) {
    auto r = parse_search_query(c.target);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error(), kPrefix + c.message) << c.target;
  }
  // The largest unsigned 64-bit value, 2^64 - 1, still fits; the table above refuses the number
  // one higher.
  EXPECT_TRUE(parse_search_query("/s?q=a&offset=18446744073709551615").ok());
}

TEST(QueryParams, ListCellsAndFormat) {
  auto l = parse_list_cells_query("/api/v1/cells?q=x&format=text&limit=3");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->format, OutputFormat::Text);
  EXPECT_EQ(l->limit, 3u);
  EXPECT_EQ(parse_list_cells_query("/api/v1/cells?q=x")->format, OutputFormat::Json);
  EXPECT_EQ(parse_list_cells_query("/api/v1/cells?format=json").error(),
            kPrefix + "missing field `q`");

  EXPECT_EQ(parse_format_query("/api/v1/cells/x")->format, OutputFormat::Json);
  EXPECT_EQ(parse_format_query("/api/v1/cells/x?format=text")->format, OutputFormat::Text);
  EXPECT_EQ(parse_format_query("/api/v1/cells/x?format=JSON").error(),
            kPrefix + "unknown variant `JSON`, expected `json` or `text`");
  EXPECT_EQ(parse_format_query("/x?format=json&format=text").error(),
            kPrefix + "duplicate field `format`");
}

TEST(QueryParams, RecentKeepsAbsentLimitAbsent) {
  auto r = parse_recent_query("/api/v1/cells/recent");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->limit);
  EXPECT_FALSE(r->since);
  // A limit of 0 must not collapse into an absent one, and until= gives an empty string, not a
  // missing member.
  auto z = parse_recent_query("/api/v1/cells/recent?limit=0&since=2024-01-01T00%3A00%3A00Z&until=");
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(z->limit, 0u);
  EXPECT_EQ(z->since, "2024-01-01T00:00:00Z");
  EXPECT_EQ(z->until, "");
  EXPECT_EQ(parse_recent_query("/r?limit=").error(),
            kPrefix + "cannot parse integer from empty string");
}

TEST(QueryParams, FormDecoding) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Incomplete or non-hex escapes stay as typed. Decoded bytes that are not UTF-8 become U+FFFD,
  // written here as EF BF BD; the encoded surrogate ED A0 80 gives three, one per byte.
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%e2%82%ac", "\xe2\x82\xac"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%ff", "\xEF\xBF\xBD"},
      {"%e2%82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"%e2%82x", "\xEF\xBF\xBDx"},
      {"%c0%af", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte is a fault
      {"%ed%a0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urldecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ulv_server::types
