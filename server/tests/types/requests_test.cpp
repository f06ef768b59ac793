/*
 * Checks how JSON request bodies are decoded into typed records and how refusals are classed.
 * Bodies pass through decode, which supplies a JSON content type, and mostly through outcome,
 * which reduces the result to a kind that tables can compare. The kinds matter because they choose
 * the HTTP status: malformed text gives 400, and well-formed JSON that does not fit the record
 * gives 422. Wrong content types (415) and oversized bodies (413) are covered by calling
 * decode_body directly or with a body built to size.
 */
#include "server/src/types/requests.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

template <typename T>
BodyResult<T> decode(std::string_view body) {
  // The content type is fixed here so that a failure in these tests can only come from the body.
  return decode_body<T>("application/json", body);
}

// Outcome of one body: decoded (kind empty) or the kind of rejection.
template <typename T>
std::optional<BodyErrorKind> outcome(std::string_view body) {
  // The error is read only after ok() has been ruled out; success maps to nullopt, which the
  // tables spell kOk.
  auto r = decode<T>(body);
  if (r.ok()) return std::nullopt;
  return r.error().kind;
}

// Typed as the optional, not as bare nullopt, so that it compares directly with what outcome
// returns.
constexpr std::optional<BodyErrorKind> kOk = std::nullopt;
constexpr auto kData = BodyErrorKind::Data;
constexpr auto kSyntax = BodyErrorKind::Syntax;

TEST(RequestBodies, CreateCell) {
  auto only = decode<CreateCellRequest>(R"({"content":""})");
  ASSERT_TRUE(only.ok());
  // Empty content equals a default-constructed request, so the members left out of the body must
  // keep their defaults.
  EXPECT_EQ(only.value(), CreateCellRequest{});

  // An unknown member is skipped together with its nested value, and an explicit null parent_id
  // reads the same as an absent one.
  auto r = decode<CreateCellRequest>(R"({"other":{"x":[1]},"content":"c","parent_id":null})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->content, "c");
  EXPECT_FALSE(r->parent_id);

  // A record may also be written as an array, with members matched by position. The trailing ones
  // may be left off here, so one element is enough for content.
  auto arr = decode<CreateCellRequest>(R"(["just text"])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->content, "just text");
  // The positions are content, parent_id, an unchecked null, then creator.
  auto full = decode<CreateCellRequest>(std::string(R"(["t",")") + kId + R"(",null,"me"])");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->parent_id->to_string(), kId);
  EXPECT_EQ(full->creator, "me");

  struct Case {
    const char* body;
    std::optional<BodyErrorKind> expected;
  };
  // An array that is too short is a data error, while a fifth element is a syntax error, because
  // the reader expects the array to close after four. A repeated member is refused even when both
  // values are equal, and null is accepted for creator but not for content.
  const Case cases[] = {
      {R"({"parent_id":null})", kData},
      {R"({"content":"a","content":"a"})", kData},
      {R"({"content":null})", kData},
      {R"({"content":5})", kData},
      {R"([])", kData},
      {R"(["a",null,null,null,null])", kSyntax},
      {R"("content")", kData},
      {R"(null)", kData},
      {R"({"content":"a","parent_id":"123"})", kData},
      {R"({"content":"a","creator":null})", kOk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<CreateCellRequest>(c.body), c.expected) << c.body;
  }
  auto missing = decode<CreateCellRequest>(R"({"parent_id":null})");
  EXPECT_EQ(missing.error().status(), 422u);
  EXPECT_EQ(missing.error().message,
            "Failed to deserialize the JSON body into the target type: missing field `content` "
            "at line 1 column 19");
  auto empty_arr = decode<CreateCellRequest>("[]");
  // Only part of the message is matched, so the position that may follow it is not pinned down by
  // this check.
  EXPECT_NE(empty_arr.error().message.find(
                "invalid length 0, expected struct CreateCellRequest with 4 elements"),
            std::string::npos)
      << empty_arr.error().message;
}

TEST(RequestBodies, UuidFieldsAcceptEveryTextForm) {
  const char* forms[] = {
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
  };
  // Upper case, no hyphens, braces and the urn prefix are all read to the same value, which prints
  // back in lower case with hyphens.
  for (const char* form : forms) {
    auto r = decode<AddPageRootRequest>(std::string(R"({"root_cell_id":")") + form + "\"}");
    ASSERT_TRUE(r.ok()) << form;
    EXPECT_EQ(r->root_cell_id.to_string(), kId);
  }
  auto bad = decode<AddPageRootRequest>(R"({"root_cell_id":"12345"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().status(), 422u);
  // The member's path comes before the cause, so a client can tell which field was refused.
  EXPECT_NE(bad.error().message.find("root_cell_id: invalid UUID"), std::string::npos);
  EXPECT_EQ(outcome<AddPageRootRequest>(R"({"root_cell_id":null})"), kData);
  EXPECT_EQ(outcome<AddPageRootRequest>(R"({})"), kData);
}

TEST(RequestBodies, OptionalOnlyRecordsAndArrayLengths) {
  struct Case {
    const char* body;
    std::optional<BodyErrorKind> move_cell, props, move_page, folder, page;
  };
  // Each row runs one body against five records. Array form is stricter than object form:
  // MovePageRequest accepts {} but refuses [], since it needs its single position filled even if
  // only with null. The first fault decides the kind, so [null,null,null] is a data error for a
  // folder, whose name cannot be null, before the extra element is reached.
  const Case cases[] = {
      {"{}", kOk, kOk, kOk, kData, kData},
      {"[]", kOk, kOk, kData, kData, kData},
      {"[null]", kOk, kOk, kOk, kData, kData},
      {"[null,null]", kOk, kOk, kSyntax, kData, kData},
      {R"(["name"])", kData, kData, kData, kData, kData},
      {R"(["name",null])", kData, kData, kData, kOk, kOk},
      {R"(["name",null,null])", kData, kData, kData, kSyntax, kSyntax},
      {"[null,null,null]", kSyntax, kSyntax, kSyntax, kData, kData},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<MoveCellRequest>(c.body), c.move_cell) << "MoveCell " << c.body;
    EXPECT_EQ(outcome<UpdateCellPropertiesRequest>(c.body), c.props) << "Props " << c.body;
    EXPECT_EQ(outcome<MovePageRequest>(c.body), c.move_page) << "MovePage " << c.body;
    EXPECT_EQ(outcome<CreateFolderRequest>(c.body), c.folder) << "Folder " << c.body;
    EXPECT_EQ(outcome<CreatePageRequest>(c.body), c.page) << "Page " << c.body;
  }
  auto folder = decode<CreateFolderRequest>(R"(["Work",null])");
  EXPECT_EQ(folder->name, "Work");
  EXPECT_FALSE(folder->parent_id);
}

TEST(RequestBodies, TagsEmptyIsDistinctFromAbsent) {
  // An empty list and a missing one must stay apart after decoding, so tags is an optional holding
  // a list, and both levels are checked.
  auto empty = decode<UpdateCellPropertiesRequest>(R"({"tags":[]})");
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->tags);
  EXPECT_TRUE(empty->tags->empty());
  EXPECT_FALSE(empty->properties);
  auto absent = decode<UpdateCellPropertiesRequest>(R"({"tags":null})");
  EXPECT_FALSE(absent->tags);

  auto deps =
      decode<UpdateCellPropertiesRequest>(R"({"properties":{"depends_on":[]},"tags":["a"]})");
  ASSERT_TRUE(deps.ok());
  ASSERT_TRUE(deps->properties && deps->properties->depends_on);
  EXPECT_TRUE(deps->properties->depends_on->empty());
  // Output order comes from the record and not from the input: tags is written first although the
  // body gave properties first. The empty depends_on list is kept, while members that were never
  // set are left out.
  EXPECT_EQ(to_json_text(deps.value()), R"({"tags":["a"],"properties":{"depends_on":[]}})");

  auto bad = decode<UpdateCellPropertiesRequest>(R"({"properties":{"task":{"status":"wip"}}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, kData);
  // The path runs through each nested member down to the one that failed.
  EXPECT_NE(bad.error().message.find("properties.task.status: unknown variant `wip`"),
            std::string::npos)
      << bad.error().message;
}

TEST(RequestBodies, AppDataValueIsAnyJson) {
  // Comparing dumped text also checks member order: z comes before a in the nested object, so
  // sorting the keys would fail this test.
  for (const char* value : {"null", "[1,[2,{}]]", R"({"root_paths":[["a"]],"b":{"z":1,"a":2}})",
                            "\"s\"", "false", "1.5"}) {
    auto r = decode<AppDataRequest>(std::string(R"({"value":)") + value + "}");
    ASSERT_TRUE(r.ok()) << value;
    EXPECT_EQ(base::dump_json(r->value), value);
  }
  // A missing value is refused, yet null is accepted as a value, which is why [null] decodes and
  // [] does not.
  EXPECT_EQ(outcome<AppDataRequest>("{}"), kData);
  EXPECT_EQ(outcome<AppDataRequest>("[]"), kData);
  EXPECT_EQ(outcome<AppDataRequest>("[null]"), kOk);
  EXPECT_EQ(outcome<AppDataRequest>(R"({"value":1,"value":1})"), kData);
}

TEST(RequestBodies, SaveCellsReportsThePathOfTheFault) {
  const std::string cell =
      std::string(R"({"id":")") + kId + R"(","type":"Ref","content":"","tags":[],"properties":{}})";
  // Both entries carry the same id; decoding accepts that, so uniqueness is not something this
  // step enforces.
  auto ok = decode<SaveCellsRequest>(R"({"cells":[)" + cell + "," + cell + "]}");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->cells.size(), 2u);
  auto bad = decode<SaveCellsRequest>(
      R"({"cells":[)" + cell +
      R"(,{"id":"x","type":"Ref","content":"","tags":[],"properties":{}}]})");
  ASSERT_FALSE(bad.ok());
  // Array indexes in the path count from zero, so the second cell is cells[1]. Matching from
  // "target type: " shows that nothing stands between the fixed text and the path.
  EXPECT_NE(bad.error().message.find("target type: cells[1].id: invalid UUID"), std::string::npos)
      << bad.error().message;
  EXPECT_EQ(outcome<SaveCellsRequest>(R"({"cells":null})"), kData);
  EXPECT_EQ(outcome<SaveCellsRequest>(R"({"cells":[]})"), kOk);
}

TEST(RequestBodies, TextAroundTheValue) {
  // JSON whitespace may surround the value, but a second value, a trailing comma or a comment
  // makes the text malformed.
  EXPECT_EQ(outcome<RenamePageRequest>(" \r\n\t{\"title\":\"t\"} \n\n  "), kOk);
  EXPECT_EQ(outcome<RenamePageRequest>(R"({"title":"t"}x)"), kSyntax);
  EXPECT_EQ(outcome<RenamePageRequest>(R"({"title":"t"}{})"), kSyntax);
  EXPECT_EQ(outcome<RenamePageRequest>(R"({"title":"t",})"), kSyntax);
  EXPECT_EQ(outcome<RenamePageRequest>(R"({"title":"t"/*c*/})"), kSyntax);
  auto trailing = decode<RenamePageRequest>("{\"title\":\"t\"}\n x");
  EXPECT_EQ(trailing.error().status(), 400u);
  EXPECT_EQ(trailing.error().message,
            "Failed to parse the request body as JSON: trailing characters at line 2 column 2");
  EXPECT_EQ(outcome<ExecuteQueryRequest>(R"({"sql":"select 1"})"), kOk);
  EXPECT_EQ(outcome<UpdateCellRequest>(R"(["new"])"), kOk);
}

TEST(RequestBodies, ContentTypeAndSize) {
  struct Case {
    std::optional<std::string_view> type;
    bool json;
  };
  // Matching ignores case, outer spaces and parameters after the semicolon. A +json suffix counts
  // only with a name before it, so application/+json is refused, as are text/json and longer names
  // that merely start with json.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/merge-patch+JSON ;charset=utf-8", true},
      {"  application/json  ", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json-seq", false},
      {"application/+json", false},
      {"application", false},
      {"json", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_content_type(c.type), c.json) << c.type.value_or("<none>");
  }
  // The body is valid, so the 415 can only come from the content type; a missing header gets the
  // same answer as a wrong one.
  auto plain = decode_body<RenamePageRequest>("text/plain", R"({"title":"t"})");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().status(), 415u);
  auto none = decode_body<RenamePageRequest>(std::nullopt, R"({"title":"t"})");
  EXPECT_EQ(none.error().status(), 415u);

  // The wrapping text adds 12 bytes: 10 before the title's characters and 2 after. This body is
  // therefore 12 over the limit, and the next one takes 12 off the filler to meet it exactly.
  std::string big = R"({"title":")" + std::string(kMaxBodyBytes, 'x') + "\"}";
  auto large = decode<RenamePageRequest>(big);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().status(), 413u);
  // Exactly at the limit is still read.
  std::string at_limit = R"({"title":")" + std::string(kMaxBodyBytes - 12, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxBodyBytes);
  EXPECT_TRUE(decode<RenamePageRequest>(at_limit).ok());
  EXPECT_EQ(body_unreadable("connection reset").status(), 400u);
}

}  // namespace
}  // namespace ulv_server::types

namespace ulv_server::types {
namespace {

// Well-formed JSON whose value does not fit is a data error (422) that names the value read,
// never a syntax error about the character after it.
TEST(RequestBodies, ValuesThatDoNotFitAreDataErrors) {
  // The text stops right after the type key, so each row supplies just that value and "}]}" closes
  // the cell, the list and the body.
  const std::string cell_head = std::string(R"({"cells":[{"id":")") + kId + R"(","content":"c",)" +
                                R"("tags":[],"properties":{},"type":)";
  struct Case {
    std::string type;
    const char* message;
  };
  // The bare string names a variant that must carry a value, hence the newtype message. The row
  // with a space inside the braces must read the same as {}, and an inner fault adds the variant
  // name to the path.
  const Case cells[] = {
      {R"("Content")", "cells[0].type: invalid type: string \"Content\", expected newtype variant"},
      {R"({})", "cells[0].type: invalid type: map, expected enum CellType"},
      {R"({ })", "cells[0].type: invalid type: map, expected enum CellType"},
      {R"({"Content":{}})", "cells[0].type.Content: invalid type: map, expected enum ContentType"},
  };
  for (const auto& c : cells) {
    const std::string body = cell_head + c.type + "}]}";
    auto r = decode<SaveCellsRequest>(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().kind, kData) << body;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  // Objects and lists stand where a plain enum name belongs; only the start of the cause is
  // checked, as the rest differs by field.
  const char* properties[] = {
      R"({"properties":{"task":{"status":{}}}})",
      R"({"properties":{"task":{"status":"todo","priority":{}}}})",
      R"({"properties":{"task":{"status":[]}}})",
  };
  for (const char* body : properties) {
    auto r = decode<UpdateCellPropertiesRequest>(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().kind, kData) << body;
    EXPECT_NE(r.error().message.find("invalid type: "), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace ulv_server::types
