/*
 * Checks how cell properties and task data are read from JSON, written back as column text, and
 * refused when broken. Tables of input go through decode, and what decodes is compared by the text
 * to_db_json writes, so presence, key order and spelling are checked together. Another test drives
 * from_db_json on whole column texts, and the last one compares the two vocabularies for a task
 * status.
 */
#include "server/src/types/properties.hpp"

#include <gtest/gtest.h>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

Result<Properties> decode(std::string_view text) {
  return from_json_text<Properties>(text);
}

TEST(Properties, RoundTripsKeepPresenceAndOrder) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Presence survives: false, [] and an empty custom are written back, null is not. Known members
  // come out in a fixed order, so due_date moves behind status and priority, while keys inside
  // custom keep the order they arrived in (b before a). The unknown "color" is dropped. In array
  // form trailing values may be left off for the properties, but task data needs its three.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"marked":false})", R"({"marked":false})"},
      {R"({"depends_on":[]})", R"({"depends_on":[]})"},
      {R"({"custom":{}})", R"({"custom":{}})"},
      {R"({"task":null,"marked":null,"depends_on":null,"custom":null})", "{}"},
      {R"({"task":{"status":"todo"}})", R"({"task":{"status":"todo"}})"},
      {R"({"task":{"due_date":"tomorrow","priority":"high","status":"in_progress"}})",
       R"({"task":{"status":"in_progress","priority":"high","due_date":"tomorrow"}})"},
      {R"({"task":{"status":"done","priority":null,"due_date":null}})",
       R"({"task":{"status":"done"}})"},
      {R"({"task":{"status":{"delay":null},"priority":{"urgent":null}}})",
       R"({"task":{"status":"delay","priority":"urgent"}})"},
      {R"({"custom":{"b":[1,{"z":1,"a":[true,null]}],"a":"x"},"marked":true,"color":"red"})",
       R"({"marked":true,"custom":{"b":[1,{"z":1,"a":[true,null]}],"a":"x"}})"},
      {R"({"depends_on":["0F8FAD5B-D9CB-469F-A165-70867728950E"]})",
       R"({"depends_on":["0f8fad5b-d9cb-469f-a165-70867728950e"]})"},
      // array forms
      {"[]", "{}"},
      {R"([{"status":"hidden"},true])", R"({"task":{"status":"hidden"},"marked":true})"},
      {R"([null,null,[],{}])", R"({"depends_on":[],"custom":{}})"},
      {R"({"task":["cancelled","low",null]})",
       R"({"task":{"status":"cancelled","priority":"low"}})"},
  };
  for (const auto& c : cases) {
    auto p = decode(c.in);
    ASSERT_TRUE(p.ok()) << c.in << ": " << p.error();
    EXPECT_EQ(p->to_db_json(), c.out) << c.in;
  }
}

TEST(Properties, RefusesBrokenInput) {
  struct Case {
    const char* in;
    const char* message;  // a part of the error text
  };
  const Case cases[] = {
      {R"({"task":{"priority":"low"}})", "task: missing field `status`"},
      {R"({"task":{"status":"wip"}})",
       "task.status: unknown variant `wip`, expected one of `todo`, `in_progress`, `done`, "
       "`cancelled`, `hidden`, `delay`"},
      {R"({"task":{"status":"Todo"}})", "unknown variant `Todo`"},
      {R"({"task":{"status":"todo","priority":"HIGH"}})",
       "expected one of `urgent`, `high`, `medium`, `low`"},
      {R"({"task":["todo"]})", "invalid length 1, expected struct TaskData with 3 elements"},
      {R"({"task":{"status":"todo","status":"todo"}})", "duplicate field `status`"},
      {R"({"marked":true,"marked":true})", "duplicate field `marked`"},
      {R"({"marked":"yes"})", "marked: invalid type: string \"yes\", expected a boolean"},
      {R"({"depends_on":["nope"]})", "depends_on[0]: invalid UUID"},
      {R"({"custom":[1]})", "custom: invalid type: sequence, expected a map"},
      {R"({"custom":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"task":{"status":"todo","due_date":5}})", "task.due_date: invalid type: integer"},
      {"null", "invalid type: null, expected struct Properties"},
      {"[null,null,null,null,null]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto p = decode(c.in);
    ASSERT_FALSE(p.ok()) << c.in;
    EXPECT_NE(p.error().find(c.message), std::string::npos) << c.in << " -> " << p.error();
  }
}

TEST(Properties, ColumnTextParsing) {
  EXPECT_TRUE(Properties::from_db_json("{}")->empty());
  EXPECT_TRUE(Properties::from_db_json(" \n{}\t ")->empty());
  // Blank text is an error, not empty properties, and text after the first object is refused.
  // {"task":{}} is well-formed but lacks the required status.
  for (const char* bad : {"", "   ", "{} x", "{}{}", "not json", R"({"task":{}})", "{\"a\":"}) {
    EXPECT_FALSE(Properties::from_db_json(bad).ok()) << bad;
  }
  EXPECT_EQ(Properties{}.to_db_json(), "{}");
}

TEST(TaskStatus, WordsOfBatchSteps) {
  struct Case {
    const char* word;
    std::optional<TaskStatus> expected;
  };
  // Case is ignored but nothing is trimmed, and the step word for InProgress is wip: in_progress
  // is refused here.
  const Case cases[] = {
      {"todo", TaskStatus::Todo},
      {"TODO", TaskStatus::Todo},
      {"wip", TaskStatus::InProgress},
      {"WIP", TaskStatus::InProgress},
      {"Wip", TaskStatus::InProgress},
      {"DONE", TaskStatus::Done},
      {"cancelled", TaskStatus::Cancelled},
      {"Hidden", TaskStatus::Hidden},
      {"delay", TaskStatus::Delay},
      {"in_progress", std::nullopt},
      {"IN_PROGRESS", std::nullopt},
      {" done", std::nullopt},
      {"done ", std::nullopt},
      {"", std::nullopt},
      {"clear", std::nullopt},
      {"canceled", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(task_status_from_str(c.word), c.expected) << c.word;
  // The JSON spelling differs from the step word: to_word writes in_progress and
  // task_status_from_word reads it, so the two parsers are not interchangeable.
  EXPECT_EQ(to_word(TaskStatus::InProgress), "in_progress");
  EXPECT_EQ(task_status_from_word("in_progress"), TaskStatus::InProgress);
  EXPECT_EQ(to_word(TaskPriority::Medium), "medium");
}

}  // namespace
}  // namespace ulv_server::types
