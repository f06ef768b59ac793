/*
 * Feeds JSON texts to the reader and strings to the writer, and compares values, written text and
 * errors with what is expected. Whole texts go through parse_json, whose result holds a value or
 * an error. Two tests drive JsonReader step by step instead: a key or element is asked for first,
 * then its value is read or skipped, and failures arrive as JsonError. Two more tests slide
 * special bytes through long strings, for reading and for writing, so that no block position goes
 * untried.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include "base/json_writer.hpp"

namespace base {
namespace {

// nested(2, '[', ']') gives "[[]]". This suits arrays only, since an object needs a member name
// before an inner object.
std::string nested(int levels, char open, char close) {
  return std::string(static_cast<std::size_t>(levels), open) +
         std::string(static_cast<std::size_t>(levels), close);
}

// Puts levels - 1 openings around an innermost "{}": 3 levels give {"a":{"a":{}}}. levels must be
// at least 1, because levels - 1 becomes an unsigned length.
std::string nested_objects(int levels) {
  std::string s;
  for (int i = 1; i < levels; ++i) s += "{\"a\":";
  s += "{}";
  s += std::string(static_cast<std::size_t>(levels - 1), '}');
  return s;
}

TEST(JsonReader, KeepsMemberOrderAndDecodesEscapes) {
  auto v = parse_json(R"( {"z":1,"a":[true,null,-2,1.5e3],"m":"\u00e9\ud83d\ude00\n\"\\/"} )");
  ASSERT_TRUE(v.ok()) << v.error();
  // The output shows what was decoded: 1.5e3 comes back as the floating-point 1500.0, the
  // surrogate pair as one character, and "\/" as a bare slash that is not escaped again.
  EXPECT_EQ(dump_json(*v), "{\"z\":1,\"a\":[true,null,-2,1500.0],\"m\":\"é😀\\n\\\"\\\\/\"}");
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"][2].is_number_integer());
}

TEST(JsonReader, RejectsDuplicateMemberNamesAtAnyDepth) {
  const char* cases[] = {
      R"({"a":1,"a":1})", R"({"a":{"b":1,"c":2,"b":3}})", R"([{"x":[{"k":1,"k":1}]}])",
      R"({"\u0061":1,"a":2})",  // same name once the escape is resolved
  };
  for (const char* text : cases) {
    auto v = parse_json(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().find("duplicate field"), std::string::npos) << v.error();
  }
  // Many members switch the check to a hash set; the duplicate must still be found.
  std::string big = "{";
  for (int i = 0; i < 1000; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Each member was added with a comma behind it; the last comma has to go before the brace, or
  // the text would fail for a reason other than duplicates.
  EXPECT_TRUE(parse_json(big.substr(0, big.size() - 1) + "}").ok());
  // k500 is the 501st name and k3 the fourth, so a repeat is looked for both deep in the object
  // and near its start.
  EXPECT_FALSE(parse_json(big + "\"k500\":0}").ok());
  EXPECT_FALSE(parse_json(big + "\"k3\":0}").ok());
}

TEST(JsonReader, AllowsNestingUpTo127Levels) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    // The limit counts arrays and objects alike: 127 levels pass and 128 fail, whichever bracket
    // is used.
    std::string ok_text = open == '[' ? nested(127, open, close) : nested_objects(127);
    std::string deep = open == '[' ? nested(128, open, close) : nested_objects(128);
    EXPECT_TRUE(parse_json(ok_text).ok());
    auto r = parse_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("recursion limit"), std::string::npos) << r.error();
  }
  // Far deeper than any stack should take: still a plain error.
  EXPECT_FALSE(parse_json(nested(200000, '[', ']')).ok());
  // With no closing brackets at all, the text must fail just as plainly as the balanced one.
  EXPECT_FALSE(parse_json(std::string(200000, '[')).ok());
}

TEST(JsonReader, RefusesWhatStrictJsonDoesNotAllow) {
  const char* bad[] = {
      "",
      "   ",
      "{",
      "[1,2",
      "\"abc",
      "{\"a\"",
      "{\"a\":",
      "[1,]",
      "{\"a\":1,}",
      "{a:1}",
      "{'a':1}",
      "// c\n1",
      "/* c */ 1",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "NaN",
      "Infinity",
      "tru",
      "nul",
      "True",
      "\"\t\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",      // overlong
      "\"\xed\xa0\x80\"",  // encoded surrogate
      "1 2",
      "{} x",
      "[]]",
      "1e999",
      "\xef\xbb\xbf{}",  // byte order mark
  };
  for (const char* text : bad) {
    EXPECT_FALSE(parse_json(text).ok()) << text;
  }
  // The last two numbers lie one past the unsigned and one below the signed 64-bit range. They are
  // still valid JSON and must be accepted, whereas 1e999 above is refused because no double can
  // hold it.
  const char* good[] = {"0",
                        "-0",
                        "1e5",
                        "-1.25E-3",
                        "\"\"",
                        " \t\r\n{} \t\r\n",
                        "[[],{}]",
                        "\"\xe2\x82\xac\"",
                        "18446744073709551616",
                        "-9223372036854775809"};
  for (const char* text : good) {
    EXPECT_TRUE(parse_json(text).ok()) << text;
  }
}

TEST(JsonReader, ErrorsCarryLineAndColumnAndKind) {
  try {
    // The colon is missing after "b" on the third line, which is the line the error must report.
    // FAIL is reached only if read_value does not throw.
    JsonReader r("{\n  \"a\": 1,\n  \"b\" 2\n}");
    r.read_value();
    FAIL() << "accepted";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.kind(), JsonErrorKind::Syntax);
    EXPECT_EQ(e.line(), 3u);
    EXPECT_EQ(e.message(), "expected `:`");
    EXPECT_NE(e.describe().find("at line 3 column"), std::string::npos);
  }
  try {
    // The text is well formed, but its second element is not the boolean asked for, so the error
    // is of kind Data rather than Syntax.
    JsonReader r("[1, \"x\"]");
    r.begin_array();
    r.next_element();
    r.skip_value();
    r.next_element();
    r.read_bool();
    FAIL() << "accepted";
  } catch (JsonError& e) {
    EXPECT_EQ(e.kind(), JsonErrorKind::Data);
    EXPECT_EQ(e.message(), "invalid type: string \"x\", expected a boolean");
    // The path is built from the inside out, as an error would collect it while passing through
    // callers: the innermost field is pushed first and ends up last in the text. The error is
    // caught by non-const reference because pushing changes it.
    e.push_field("flag");
    e.push_index(2);
    e.push_field("cells");
    EXPECT_EQ(e.path(), "cells[2].flag");
  }
}

TEST(JsonReader, SurrogateErrorsNameTheLoneHalf) {
  // A trailing half with nothing before it, then a leading half followed by an ordinary character,
  // then one followed by another leading half.
  const std::pair<const char*, const char*> cases[] = {
      {"\"\\udc00\"", "lone trailing surrogate in hex escape"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800\\udbff\"", "lone leading surrogate in hex escape"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r.ok()) << text;
    // rfind from position 0 tests for a prefix, so the error may add its position after the
    // message.
    EXPECT_EQ(r.error().rfind(message, 0), 0u) << r.error();
  }
}

TEST(JsonReader, MarkAndResetReadTheSameMemberAgain) {
  JsonReader r(R"({"a":"x","b":[1,{"c":2}],"op":"y"})");
  r.begin_object();
  std::string_view key;
  ASSERT_TRUE(r.next_key(key));
  // The mark lies after the key and before its value, so a later reset resumes at the value "x",
  // not at the key.
  auto m = r.mark();
  r.skip_value();
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "b");
  r.skip_value();
  ASSERT_TRUE(r.next_key(key));
  r.skip_value();
  EXPECT_FALSE(r.next_key(key));
  r.finish();
  // Going back must work even after the whole text was read and finish was called, and must
  // restore the open object too, since next_key then yields "b" again.
  r.reset(m);
  EXPECT_EQ(r.read_string(), "x");
  ASSERT_TRUE(r.next_key(key));
  EXPECT_EQ(key, "b");
}

// Strings are scanned many bytes at a time: each kind of byte that ends a plain run must be
// found wherever it falls in a block, and what follows it must still be read.
TEST(JsonReader, StringsWithSpecialBytesAtEveryOffset) {
  struct Case {
    const char* name;
    std::string raw;      // as it stands between the quotes
    std::string decoded;  // empty when the string must be refused
  };
  const Case cases[] = {
      {"escaped quote", "\\\"", "\""},
      {"escaped backslash", "\\\\", "\\"},
      {"escaped backslash then quote", "\\\\\\\"", "\\\""},
      {"newline escape", "\\n", "\n"},
      {"unicode escape", "\\u00e9", "\xc3\xa9"},
      {"two-byte", "\xc3\xa9", "\xc3\xa9"},
      {"three-byte run", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"four-byte", "\xf0\x9f\x8e\x89", "\xf0\x9f\x8e\x89"},
      {"control byte", "\x01", ""},
      {"raw tab", "\t", ""},
      {"invalid byte", "\xff", ""},
      {"valid then invalid", "\xc3\xa9\xc3", ""},
      {"encoded surrogate", "\xed\xa0\x80", ""},
      {"delete", "\x7f", "\x7f"},
  };
  for (const auto& c : cases) {
    // 41 starting offsets pass through each position of a 16-byte block at least twice; the
    // lengths behind the byte sit on and around the 8- and 16-byte edges.
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 15, 16, 17, 33}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << " after " << before << " bytes, " << after << " bytes behind it");
        const std::string head(before, 'a'), tail(after, 'z');
        // With 2 bytes before, 1 behind and the newline escape, the text is ["aa\nz","z"], the \n
        // being two characters.
        const std::string text = "[\"" + head + c.raw + tail + "\",\"" + tail + "\"]";
        auto parsed = parse_json(text);
        if (c.decoded.empty()) {
          EXPECT_FALSE(parsed.ok());
          continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ((*parsed)[0].get<std::string>(), head + c.decoded + tail);
        // The second string proves that reading went on from the right place after the first one's
        // closing quote.
        EXPECT_EQ((*parsed)[1].get<std::string>(), tail);
      }
    }
  }
}

TEST(JsonWriter, SpecialBytesAtEveryOffset) {
  // Bytes that are not UTF-8 are replaced by U+FFFD (ef bf bd) instead of failing. In the last
  // case the complete character is kept and only the cut-off lead byte is replaced.
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"\xf0\x9f\x8e\x89", "\xf0\x9f\x8e\x89"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xe6\x97\xa5\xe6", "\xe6\x97\xa5\xef\xbf\xbd"},
  };
  for (const auto& [raw, written] : cases) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0, 1, 8, 16, 17}) {
        SCOPED_TRACE(::testing::Message() << written << " after " << before << " bytes, " << after
                                          << " bytes behind it");
        const std::string head(before, 'a'), tail(after, 'z');
        JsonWriter w;
        w.string(head + raw + tail);
        EXPECT_EQ(w.take(), "\"" + head + written + tail + "\"");
      }
    }
  }
}

TEST(JsonWriter, EscapesAndKeepsUtf8) {
  JsonWriter w;
  w.string("a\"b\\c\n\t\x01 é 😀 /");
  EXPECT_EQ(w.take(), "\"a\\\"b\\\\c\\n\\t\\u0001 é 😀 /\"");
  JsonWriter bad;
  bad.string(
      "x\xff"
      "y\xc3");
  EXPECT_EQ(bad.take(), "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace base
