/*
 * Feeds JSON bodies to the batch decoder and checks either the operations that come out or the
 * error kind and text. Bodies pass through decode, which fixes the content type to JSON so that
 * only the body varies. Accepted input is compared as typed operations and then encoded and
 * decoded again; refused input sits in a table that one loop walks.
 */
#include "server/src/types/batch.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"
#include "server/src/types/requests.hpp"

namespace ulv_server::types {
namespace {

BodyResult<BatchRequest> decode(std::string_view body) {
  return decode_body<BatchRequest>("application/json", body);
}

TEST(Batch, DecodesEveryVariant) {
  auto r = decode(R"({"operations":[
      {"content":"a","op":"create"},
      {"op":"create","content":"b","parent_id":"$0","previous_sibling_id":null,"todo":true},
      {"op":"update","id":"not-a-uuid","content":"c","status":"ignored"},
      {"op":"move","id":"$1"},
      {"op":"move","id":"x","parent_id":"p","previous_sibling_id":"s","todo":5},
      {"op":"todo","id":"$0","status":"WIP"},
      {"op":"detach","id":"d","parent_id":{"ignored":[1]}},
      {"op":"delete","id":"e"},
      {"op":"restore","id":"f"}],"other":[1,2]})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->creator);
  const std::vector<BatchOperation> expected = {
      {BatchCreate{"a", std::nullopt, std::nullopt, false}},
      {BatchCreate{"b", "$0", std::nullopt, true}},
      {BatchUpdate{"not-a-uuid", "c"}},
      {BatchMove{"$1", std::nullopt, std::nullopt}},
      {BatchMove{"x", "p", "s"}},
      {BatchTodo{"$0", "WIP"}},
      {BatchDetach{"d"}},
      {BatchDelete{"e"}},
      {BatchRestore{"f"}},
  };
  EXPECT_EQ(r->operations, expected);

  // Our own encoding reads back the same.
  auto again = decode(to_json_text(r.value()));
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Comparing whole requests covers the creator too, which the check on operations alone would
  // miss.
  EXPECT_EQ(again.value(), r.value());
}

TEST(Batch, EmptyOperationsAndCreator) {
  auto r = decode(R"({"operations":[]})");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->operations.empty());
  EXPECT_FALSE(r->creator);
  auto c = decode(R"({"creator":"bot","operations":[]})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->creator, "bot");
  EXPECT_FALSE(decode(R"({"creator":null,"operations":[]})")->creator);
}

TEST(Batch, Rejections) {
  struct Case {
    const char* body;
    BodyErrorKind kind;
    // Matched as a substring, so a row may give just the part of the text that matters to it.
    const char* message;
  };
  // Paths in the messages count from zero: a good delete followed by an op of "nope" reports
  // operations[1].op. Repeated keys are refused even when both values agree, and the array form of
  // the request is not taken. The last row lacks its closing brace, which makes it the one Syntax
  // error; the others are well-formed JSON of the wrong shape and give Data.
  const Case cases[] = {
      {R"({})", BodyErrorKind::Data, "missing field `operations`"},
      {R"({"operations":null})", BodyErrorKind::Data, "operations: invalid type: null"},
      {R"({"operations":[],"operations":[]})", BodyErrorKind::Data, "duplicate field `operations`"},
      {R"({"creator":"a","creator":"a","operations":[]})", BodyErrorKind::Data,
       "duplicate field `creator`"},
      {R"({"creator":1,"operations":[]})", BodyErrorKind::Data, "creator: invalid type: integer"},
      {R"({"operations":[{"content":"a"}]})", BodyErrorKind::Data,
       "operations[0]: missing field `op`"},
      {R"({"operations":[{"op":"create","op":"create","content":"a"}]})", BodyErrorKind::Data,
       "duplicate field `op`"},
      {R"({"operations":[{"op":"Create","content":"a"}]})", BodyErrorKind::Data,
       "operations[0].op: unknown variant `Create`, expected one of `create`, `update`, `move`, "
       "`todo`, `detach`, `delete`, `restore`"},
      {R"({"operations":[{"op":1}]})", BodyErrorKind::Data, "expected variant identifier"},
      {R"({"operations":[{"op":"create","content":"a","todo":null}]})", BodyErrorKind::Data,
       "operations[0].todo: invalid type: null, expected a boolean"},
      {R"({"operations":[{"op":"update","id":"x"}]})", BodyErrorKind::Data,
       "missing field `content`"},
      {R"({"operations":[{"op":"todo","id":"x"}]})", BodyErrorKind::Data, "missing field `status`"},
      {R"({"operations":[{"op":"delete"}]})", BodyErrorKind::Data, "missing field `id`"},
      {R"({"operations":[{"op":"delete","id":"a","id":"a"}]})", BodyErrorKind::Data,
       "duplicate field `id`"},
      {R"({"operations":[{"op":"delete","id":1}]})", BodyErrorKind::Data,
       "operations[0].id: invalid type: integer `1`, expected a string"},
      {R"({"operations":[{"op":"move","id":"a","parent_id":7}]})", BodyErrorKind::Data,
       "operations[0].parent_id"},
      {R"({"operations":[{"op":"delete","id":"a"},{"op":"nope"}]})", BodyErrorKind::Data,
       "operations[1].op"},
      {R"({"operations":["create"]})", BodyErrorKind::Data,
       "internally tagged enum BatchOperation"},
      {R"([null,[]])", BodyErrorKind::Data, "expected struct BatchRequest"},
      {R"({"operations":[{"op":"delete","id":"a"}])", BodyErrorKind::Syntax, "EOF"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.body);
    // Stops here if a body was accepted, since the lines below read the error of a failed result.
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body << " -> " << r.error().message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos)
        << c.body << " -> " << r.error().message;
  }
  // A member the variant does not have may even repeat.
  EXPECT_TRUE(decode(R"({"operations":[{"op":"delete","id":"a","status":1,"status":2}]})").ok());
}

}  // namespace
}  // namespace ulv_server::types
