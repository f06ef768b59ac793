/*
 * Checks the JSON form of a cell record in both directions, along with its type, timestamps, UUIDs
 * and the words stored for types in the database. Many tests build a small valid body with
 * minimal, paste in the part under test, and run it through decode. Encoding tests compare the
 * exact text, so key order and nulls are part of what is fixed. Where the reason for a refusal
 * matters, the path and wording of the error are checked too.
 */
#include "server/src/types/cell.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kParent = "11111111-2222-4333-8444-555555555555";

// Builds a body with just the five required members. type_json is pasted in raw and so must be
// JSON itself, quotes included; extra lands right before the closing brace and must start with a
// comma.
std::string minimal(std::string_view type_json, std::string_view extra = "") {
  return std::string(R"({"id":")") + kId + R"(","type":)" + std::string(type_json) +
         R"(,"content":"x","tags":[],"properties":{})" + std::string(extra) + "}";
}

Result<CellRecord> decode(std::string_view text) {
  return from_json_text<CellRecord>(text);
}

// A record with just an id and content set still writes its six optional keys as null, so the key
// set stays the same. Properties differ: unset ones are left out, giving {}.
TEST(CellRecord, EncodesAllElevenKeysInOrderWithNulls) {
  CellRecord c;
  c.id = *base::Uuid::parse(kId);
  c.content = "héllo \"q\"";
  EXPECT_EQ(to_json_text(c),
            std::string(R"({"id":")") + kId +
                R"(","type":{"Content":"Markdown"},"content":"héllo \"q\"","tags":[],)"
                R"("properties":{},"ref_id":null,"parent_id":null,"previous_sibling_id":null,)"
                R"("creator":null,"created_at":null,"updated_at":null})");

  c.type = CellType::ref();
  c.tags = {"a", "b"};
  c.properties.marked = true;
  c.ref_id = c.parent_id = c.previous_sibling_id = *base::Uuid::parse(kParent);
  c.creator = "me";
  // The length of the fraction follows the value: 500'000'000 ns is written as .500, while
  // 123'456'789 ns needs nine digits.
  c.created_at = base::Timestamp::from_civil(2024, 5, 1, 10, 0, 0, 500'000'000);
  c.updated_at = base::Timestamp::from_civil(2024, 5, 1, 10, 0, 0, 123'456'789);
  const std::string full = to_json_text(c);
  EXPECT_EQ(full, std::string(R"({"id":")") + kId +
                      R"(","type":"Ref","content":"héllo \"q\"","tags":["a","b"],)"
                      R"("properties":{"marked":true},"ref_id":")" +
                      kParent + R"(","parent_id":")" + kParent + R"(","previous_sibling_id":")" +
                      kParent +
                      R"(","creator":"me","created_at":"2024-05-01T10:00:00.500+00:00",)"
                      R"("updated_at":"2024-05-01T10:00:00.123456789+00:00"})");
  auto back = decode(full);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(to_json_text(*back), full);
}

TEST(CellRecord, CellTypeForms) {
  struct Case {
    const char* json;
    // nullopt marks a form that must be refused.
    std::optional<CellType> expected;
  };
  // A variant without content may be a bare string or an object with a null value, so "Ref" and
  // {"Ref":null} are equal. Content needs its inner kind, so bare "Content" fails. Names are
  // case-sensitive, and an object must hold exactly one variant: {} and the two-key row are both
  // refused.
  const Case cases[] = {
      {R"({"Content":"Markdown"})", CellType::markdown()},
      {R"({"Content":"Text"})", CellType::text()},
      {R"({"Content":"Image"})", CellType::image()},
      {R"("Ref")", CellType::ref()},
      {R"("Embed")", CellType::embed()},
      {R"("Query")", CellType::query()},
      {R"({"Ref":null})", CellType::ref()},
      {R"({"Query":null})", CellType::query()},
      {R"({"Content":{"Image":null}})", CellType::image()},
      {R"("Content")", std::nullopt},
      {R"("ref")", std::nullopt},
      {R"("Markdown")", std::nullopt},
      {R"({"Content":"markdown"})", std::nullopt},
      {R"({"Content":null})", std::nullopt},
      {R"({"Ref":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"Content":"Text","Ref":null})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(3)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode(minimal(c.json));
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
      EXPECT_EQ(r->type, *c.expected) << c.json;
      // Covers the type on its own, outside a record: whichever form was read, the written one
      // must read back to the same value.
      EXPECT_EQ(from_json_text<CellType>(to_json_text(r->type)).value(), *c.expected);
    } else {
      EXPECT_FALSE(r.ok()) << c.json;
    }
  }
  // The choices listed depend on the level that failed: a bad outer word lists the four variants,
  // a bad inner word the three content kinds, with type.Content in the path.
  auto wrong = decode(minimal(R"("ref")"));
  EXPECT_NE(wrong.error().find("expected one of `Content`, `Ref`, `Embed`, `Query`"),
            std::string::npos)
      << wrong.error();
  auto wrong_content = decode(minimal(R"({"Content":"markdown"})"));
  EXPECT_NE(wrong_content.error().find("type.Content: unknown variant `markdown`, expected one of "
                                       "`Markdown`, `Text`, `Image`"),
            std::string::npos)
      << wrong_content.error();
}

TEST(CellRecord, RequiredFieldsAndUnknownKeys) {
  auto r = decode(minimal(R"("Query")", R"(,"deleted_at":"x","read_at":{"deep":[1]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->ref_id || r->parent_id || r->previous_sibling_id || r->creator || r->created_at ||
               r->updated_at);

  for (const char* field : {"id", "type", "content", "tags", "properties"}) {
    std::string text = minimal(R"("Ref")");
    // Drop the field by renaming its key to one that is ignored.
    const std::string key = std::string("\"") + field + "\":";
    // For tags, the text "tags": turns into "xtags":, an unknown key that is skipped, so the field
    // counts as missing. Quotes and colon are part of the search so that it matches the key and
    // not a value.
    text.replace(text.find(key), key.size(), std::string("\"x") + field + "\":");
    auto missing = decode(text);
    ASSERT_FALSE(missing.ok()) << field;
    EXPECT_NE(missing.error().find(std::string("missing field `") + field + "`"), std::string::npos)
        << missing.error();
  }
}

TEST(CellRecord, RejectsWrongTypesAndRepeatedKeys) {
  const char* cases[] = {
      R"({"id":"x","type":"Ref","content":"x","tags":[],"properties":{}})",
      R"({"id":null,"type":"Ref","content":"x","tags":[],"properties":{}})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":1,"tags":[],"properties":{}})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":null,"properties":{}})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":[1],"properties":{}})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":[],"properties":null})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":[],"properties":{},"created_at":17})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":[],"properties":{},"parent_id":"nope"})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","content":"x","tags":[],"properties":{}})",
      R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","type":"Ref","content":"x","tags":[],"properties":{},"creator":false})",
  };
  for (const char* text : cases) EXPECT_FALSE(decode(text).ok()) << text;
  // Rows are picked by position: 8 is the repeated content key and 6 the numeric created_at. A row
  // inserted above either one shifts these indexes.
  auto dup = decode(cases[8]);
  EXPECT_NE(dup.error().find("duplicate field `content`"), std::string::npos) << dup.error();
  auto typed = decode(cases[6]);
  EXPECT_NE(typed.error().find("created_at: invalid type: integer `17`, expected a string"),
            std::string::npos)
      << typed.error();
}

TEST(CellRecord, TimestampsReadInThreeFormsAndUnreadableOnesAreDropped) {
  struct Case {
    const char* text;
    const char* written;  // null: no value
  };
  // Text without an offset is taken as UTC when a space separates date and time, but gives no
  // value with a T. Offsets are converted away: 10:00 at +08 is written as 02:00. Unreadable text
  // leaves the field empty and keeps the record, whereas a number in its place fails the record.
  const Case cases[] = {
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00+00:00"},
      {"2024-05-01 10:00:00+08", "2024-05-01T02:00:00+00:00"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00+00:00"},
      {"2024-05-01 10:00:00.5", "2024-05-01T10:00:00.500+00:00"},
      {"2024-05-01T10:00:00", nullptr},
      {"soon", nullptr},
  };
  for (const auto& c : cases) {
    auto r = decode(minimal(R"("Ref")", std::string(R"(,"created_at":")") + c.text + "\""));
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    if (c.written) {
      ASSERT_TRUE(r->created_at) << c.text;
      EXPECT_EQ(base::to_rfc3339(*r->created_at), c.written);
    } else {
      EXPECT_FALSE(r->created_at) << c.text;
    }
  }
}

TEST(CellRecord, UpperCaseAndOtherUuidFormsAreWrittenBackCanonical) {
  // One id is upper case in braces, the other carries a urn:uuid: prefix; both must come out in
  // lower case with hyphens.
  auto r = decode(
      R"({"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","type":"Ref","content":"",)"
      R"("tags":[],"properties":{},"parent_id":"urn:uuid:11111111-2222-4333-8444-555555555555"})");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string out = to_json_text(*r);
  EXPECT_NE(out.find(std::string("\"id\":\"") + kId + "\""), std::string::npos);
  EXPECT_NE(out.find(std::string("\"parent_id\":\"") + kParent + "\""), std::string::npos);
}

TEST(CellRecord, ArrayFormNeedsEightValues) {
  // Values are taken by position in the key order of the object form, so the eighth is
  // previous_sibling_id. The three after it, creator, created_at and updated_at, may be left off
  // the end.
  const std::string eight =
      std::string(R"([")") + kId + R"(","Ref","c",["t"],{},null,")" + kParent + R"(",null)";
  auto r = decode(eight + "]");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->parent_id, base::Uuid::parse(kParent));
  EXPECT_EQ(r->tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(r->creator);

  auto eleven = decode(eight + R"(,"me","2024-05-01 10:00:00",null])");
  ASSERT_TRUE(eleven.ok()) << eleven.error();
  EXPECT_EQ(eleven->creator, "me");

  auto short_one = decode(std::string(R"([")") + kId + R"(","Ref","c"])");
  ASSERT_FALSE(short_one.ok());
  EXPECT_NE(short_one.error().find("invalid length 3, expected struct CellRecord with 11 elements"),
            std::string::npos)
      << short_one.error();
  // Eight plus four makes twelve values, one more than the record has.
  EXPECT_FALSE(decode(eight + R"(,null,null,null,null])").ok());
  EXPECT_FALSE(decode(R"("a cell")").ok());
}

TEST(CellRecord, ListsEncodeInOrderAndFailOnTheFirstBadElement) {
  CellRecord a, b;
  a.id = *base::Uuid::parse(kId);
  b.id = *base::Uuid::parse(kParent);
  b.type = CellType::embed();
  const std::vector<CellRecord> list{a, b};
  const std::string text = to_json_text(list);
  auto back = from_json_text<std::vector<CellRecord>>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);
  EXPECT_EQ(to_json_text(std::vector<CellRecord>{}), "[]");

  // The first element is valid, so the failure must point at index 1. rfind with position 0 tests
  // for a prefix: the path has to start the message.
  auto bad = from_json_text<std::vector<CellRecord>>("[" + minimal(R"("Ref")") + "," +
                                                     minimal(R"("Nope")") + "]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("[1].type: unknown variant `Nope`", 0), 0u) << bad.error();
}

TEST(CellRecord, TagsColumnText) {
  const std::vector<std::string> tags{"a", "b \"c\"", "日本"};
  const std::string text = to_json_text(tags);
  EXPECT_EQ(text, R"(["a","b \"c\"","日本"])");
  EXPECT_EQ(from_json_text<std::vector<std::string>>(text).value(), tags);
  EXPECT_FALSE(from_json_text<std::vector<std::string>>(R"(["a",1])").ok());
}

TEST(CellType, DatabaseWords) {
  for (auto t : {CellType::markdown(), CellType::text(), CellType::image(), CellType::ref(),
                 CellType::embed(), CellType::query()}) {
    // Each type must survive the trip through its stored word, so no two of them can share one.
    EXPECT_EQ(CellType::from_db_word(t.db_word()), t);
  }
  EXPECT_EQ(CellType().db_word(), "markdown");
  // Stored words are matched by exact case, so the capitalized JSON spelling is refused.
  EXPECT_EQ(CellType::from_db_word("Markdown"), std::nullopt);
}

}  // namespace
}  // namespace ulv_server::types
