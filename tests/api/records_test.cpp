/*
 * Checks how cell records, search hits, cell statistics and response envelopes are read from JSON,
 * and how cell records are written back. Nearly all reading goes through decode, which takes a
 * text and a reader and gives a value or an error text; the envelope reader is called directly on
 * parsed JSON and throws instead. cell_json supplies one complete record, and a case usually
 * changes a single member of it, so a failure points at that member.
 */
#include "src/api/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ulvane::api {
namespace {

using ::testing::HasSubstr;

constexpr const char* kId = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kParent = "11111111-2222-4333-8444-555555555555";

// A cell record as the server writes it, with one member replaced or removed.
std::string cell_json(const std::string& replace_key = "", const std::string& replace_value = "") {
  // The raw string is a fmt format: doubled braces come out single, and the three {} take the id,
  // the depends_on entry and the parent_id in that order. deleted_at and read_at are there as
  // members the reader has to skip.
  Json j = Json::parse(fmt::format(R"({{
    "id": "{}", "type": {{"Content": "Markdown"}}, "content": "hello", "tags": ["a", "b"],
    "properties": {{"task": {{"status": "todo", "priority": "high", "due_date": "2025-01-02"}},
                    "marked": true, "depends_on": ["{}"], "custom": {{"k": [1, 2]}}}},
    "ref_id": null, "parent_id": "{}", "previous_sibling_id": null, "creator": "desktop",
    "created_at": "2025-03-04T05:06:07+00:00", "updated_at": "2025-03-04T05:06:07.250+00:00",
    "deleted_at": null, "read_at": "2025-03-04T05:06:08+00:00"}})",
                                   kId, kParent, kParent));
  // No key leaves the record whole, a key with an empty value removes that member, and otherwise
  // the value is parsed as JSON. A string therefore has to bring its own quotes, while null
  // without quotes gives a JSON null.
  if (!replace_key.empty()) {
    if (replace_value.empty()) {
      j.erase(replace_key);
    } else {
      j[replace_key] = Json::parse(replace_value);
    }
  }
  return j.dump();
}

// Takes a UTC time with nanoseconds last, so a fraction of .250 is passed as 250'000'000.
Timestamp utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
              std::uint32_t ns = 0) {
  return Timestamp::from_civil(y, mo, d, h, mi, s, ns);
}

TEST(CellRecordReader, ReadsServerRecordAndSkipsUnknownMembers) {
  auto cell = decode(cell_json(), read::cell_record);
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(cell.ok()) << cell.error();
  EXPECT_EQ(cell->id.to_string(), kId);
  EXPECT_EQ(cell->type, CellType::markdown());
  EXPECT_EQ(cell->content, "hello");
  EXPECT_EQ(cell->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(cell->properties.task);
  EXPECT_EQ(cell->properties.task->status, TaskStatus::Todo);
  EXPECT_EQ(cell->properties.task->priority, TaskPriority::High);
  EXPECT_EQ(cell->properties.task->due_date, "2025-01-02");
  EXPECT_EQ(cell->properties.marked, true);
  ASSERT_TRUE(cell->properties.depends_on);
  EXPECT_EQ(cell->properties.depends_on->at(0).to_string(), kParent);
  EXPECT_EQ(cell->properties.custom, Json::parse(R"({"k":[1,2]})"));
  EXPECT_FALSE(cell->ref_id);
  EXPECT_EQ(cell->parent_id->to_string(), kParent);
  EXPECT_EQ(cell->creator, "desktop");
  EXPECT_EQ(cell->created_at, utc(2025, 3, 4, 5, 6, 7));
  EXPECT_EQ(cell->updated_at, utc(2025, 3, 4, 5, 6, 7, 250'000'000));
}

TEST(CellRecordReader, OptionalMembersMayBeMissingRequiredOnesMayNot) {
  // Unlike the loop further down, this removes all six optional members from one record, so they
  // must be able to be missing together.
  Json minimal = Json::parse(cell_json());
  for (const char* key :
       {"ref_id", "parent_id", "previous_sibling_id", "creator", "created_at", "updated_at"}) {
    minimal.erase(key);
  }
  auto cell = decode(minimal.dump(), read::cell_record);
  ASSERT_TRUE(cell.ok()) << cell.error();
  EXPECT_FALSE(cell->parent_id || cell->ref_id || cell->previous_sibling_id || cell->creator ||
               cell->created_at || cell->updated_at);

  // With no replacement value cell_json erases the key. The whole error text is compared, so its
  // wording and backquotes are part of what is checked.
  for (const char* key : {"id", "type", "content", "tags", "properties"}) {
    auto missing = decode(cell_json(key), read::cell_record);
    ASSERT_FALSE(missing.ok()) << key;
    EXPECT_EQ(missing.error(), fmt::format("missing field `{}`", key));
  }
  // A required member that is present but null fails as well; null does not count as an empty
  // list.
  auto null_tags = decode(cell_json("tags", "null"), read::cell_record);
  EXPECT_FALSE(null_tags.ok());
}

TEST(CellRecordReader, TimesAreReadLeniently) {
  struct Case {
    const char* text;
    std::optional<Timestamp> expected;
  };
  // Offsets are taken off to reach UTC: 07:06:07.5+02:00 becomes 05:06:07 plus 500'000'000 ns. A
  // text without an offset is read as UTC, and one that is no time at all leaves created_at empty
  // without failing the record.
  const Case cases[] = {
      {"2025-03-04T05:06:07Z", utc(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T07:06:07.5+02:00", utc(2025, 3, 4, 5, 6, 7, 500'000'000)},
      {"2025-03-04 07:06:07.123+02", utc(2025, 3, 4, 5, 6, 7, 123'000'000)},
      {"2025-03-04 07:06:07.123+0200", utc(2025, 3, 4, 5, 6, 7, 123'000'000)},
      {"2025-03-04 05:06:07", utc(2025, 3, 4, 5, 6, 7)},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // dump() adds the JSON quotes. It matters most for the empty text, which becomes a pair of
    // quotes; a truly empty value would make cell_json remove the member instead of setting it.
    auto cell = decode(cell_json("created_at", Json(c.text).dump()), read::cell_record);
    ASSERT_TRUE(cell.ok()) << c.text << ": " << cell.error();
    EXPECT_EQ(cell->created_at, c.expected) << c.text;
  }
  // Lenient about the text, not about the JSON type.
  EXPECT_FALSE(decode(cell_json("created_at", "17"), read::cell_record).ok());
}

TEST(CellRecordReader, CellTypeForms) {
  struct Case {
    const char* json;
    std::optional<CellType> expected;  // nothing: the record fails
  };
  // Content needs an inner word, given either as a string or as an object with a null value. Types
  // without an inner word may be a bare string or a key holding null, so {"Query":null} passes
  // while {"Ref":"x"} fails. Words are matched by exact case, and an object with two keys is
  // refused.
  const Case cases[] = {
      {R"({"Content":"Markdown"})", CellType::markdown()},
      {R"({"Content":"Text"})", CellType::text()},
      {R"({"Content":"Image"})", CellType::image()},
      {R"({"Content":{"Image":null}})", CellType::image()},
      {R"("Ref")", CellType::ref()},
      {R"("Embed")", CellType::embed()},
      {R"("Query")", CellType::query()},
      {R"({"Query":null})", CellType::query()},
      {R"("Content")", std::nullopt},
      {R"({"Content":"markdown"})", std::nullopt},
      {R"("embed")", std::nullopt},
      {R"({"Content":"Markdown","Ref":null})", std::nullopt},
      {R"({"Ref":"x"})", std::nullopt},
      {R"(3)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto cell = decode(cell_json("type", c.json), read::cell_record);
    if (c.expected) {
      ASSERT_TRUE(cell.ok()) << c.json << ": " << cell.error();
      EXPECT_EQ(cell->type, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(cell.ok()) << c.json;
    }
  }
  // Names the refused word and lists the four outer words; the inner ones such as Markdown do not
  // appear.
  auto unknown = decode(cell_json("type", R"("Folder")"), read::cell_record);
  EXPECT_EQ(unknown.error(),
            "unknown variant `Folder`, expected one of `Content`, `Ref`, `Embed`, `Query`");
}

TEST(CellRecordReader, TaskWordsAreExact) {
  // In the format, {{ and }} give the outer braces and {} takes the task text, so
  // {"status":"done"} becomes {"task":{"status":"done"}}. This replaces the whole properties
  // object, which leaves marked, depends_on and custom out.
  auto with_task = [](const char* task) {
    return decode(cell_json("properties", fmt::format(R"({{"task":{}}})", task)),
                  read::cell_record);
  };
  EXPECT_TRUE(with_task(R"({"status":"in_progress","priority":"urgent"})").ok());
  EXPECT_TRUE(with_task(R"({"status":"hidden","priority":null,"due_date":null})").ok());
  auto wip = with_task(R"({"status":"wip"})");
  ASSERT_FALSE(wip.ok());
  EXPECT_EQ(wip.error(),
            "unknown variant `wip`, expected one of `todo`, `in_progress`, `done`, `cancelled`, "
            "`hidden`, `delay`");
  EXPECT_FALSE(with_task(R"({"status":"Done"})").ok());
  EXPECT_FALSE(with_task(R"({"status":"done","priority":"critical"})").ok());
  // A task may lack priority and due_date, but once there is a task object it needs a status.
  EXPECT_EQ(with_task(R"({"priority":"low"})").error(), "missing field `status`");
}

TEST(CellRecordReader, BadValuesFailTheRecord) {
  struct Case {
    const char* key;
    const char* value;
    const char* error_part;
  };
  // Only part of each error is compared, since the rest of the text may vary with the value. The
  // rows also show that one bad element is enough to fail a list, and that custom has to be an
  // object.
  const Case cases[] = {
      {"id", R"("not-a-uuid")", "UUID parsing failed"},
      {"parent_id", R"("1234")", "UUID parsing failed"},
      {"properties", R"({"depends_on":["nope"]})", "UUID parsing failed"},
      {"properties", R"({"custom":[1]})", "invalid type"},
      {"properties", R"({"marked":"yes"})", "invalid type"},
      {"tags", R"(["a", 1])", "invalid type"},
      {"content", "null", "invalid type"},
  };
  for (const Case& c : cases) {
    auto cell = decode(cell_json(c.key, c.value), read::cell_record);
    ASSERT_FALSE(cell.ok()) << c.key << "=" << c.value;
    EXPECT_THAT(cell.error(), HasSubstr(c.error_part)) << c.key << "=" << c.value;
  }
  // The second content member is spliced in as text, right after the opening brace at index 0,
  // because a Json object holds one value per key and cell_json could not build this. The record's
  // own content member then comes second and is the duplicate.
  std::string twice = cell_json();
  twice.insert(1, R"("content":"x",)");
  EXPECT_THAT(decode(twice, read::cell_record).error(), HasSubstr("duplicate field `content`"));
}

TEST(CellRecordReader, OneBadCellFailsTheWholeTree) {
  // The first cell is good and the second has a bare Content type, so the failure can only come
  // from the second.
  std::string tree = fmt::format(R"({{"root_id":"{}","count":2,"cells":[{},{}]}})", kId,
                                 cell_json(), cell_json("type", R"("Content")"));
  EXPECT_FALSE(decode(tree, read::tree_response).ok());
  // root_id and count are left out here, and the tree still reads.
  std::string good = fmt::format(R"({{"cells":[{}]}})", cell_json());
  ASSERT_TRUE(decode(good, read::tree_response).ok());
}

TEST(CellRecordWriter, WritesAllMembersInOrder) {
  CellRecord cell;
  // Parsing takes UUIDs in braces and upper case, as here, or without hyphens, as for ref_id
  // below. Both are written in lower case with hyphens and without braces.
  cell.id = *Uuid::parse("{0F8E1C2A-3B4D-4E5F-8A9B-0C1D2E3F4A5B}");
  cell.type = CellType::embed();
  cell.content = "line \"1\"\nline 2";
  cell.tags = {"t"};
  cell.properties.task = TaskData{TaskStatus::Delay, TaskPriority::Low, "tomorrow"};
  cell.properties.marked = false;
  cell.properties.depends_on = std::vector<Uuid>{*Uuid::parse(kParent)};
  cell.properties.custom = Json::parse(R"({"a":1})");
  cell.ref_id = *Uuid::parse("0F8E1C2A3B4D4E5F8A9B0C1D2E3F4A5B");
  cell.parent_id = *Uuid::parse(kParent);
  cell.creator = "me";
  // A time with no fraction is written without one, while the 1'500'000 ns of updated_at come out
  // as six digits, .001500.
  cell.created_at = utc(2025, 3, 4, 5, 6, 7);
  cell.updated_at = utc(2025, 3, 4, 5, 6, 7, 1'500'000);
  // The comparison is on text, so member order, spacing and escapes all count. previous_sibling_id
  // was not set above and must still appear, as null.
  EXPECT_EQ(to_json_text(cell),
            R"({"id":"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b","type":"Embed",)"
            R"("content":"line \"1\"\nline 2","tags":["t"],)"
            R"("properties":{"task":{"status":"delay","priority":"low","due_date":"tomorrow"},)"
            R"("marked":false,"depends_on":["11111111-2222-4333-8444-555555555555"],)"
            R"("custom":{"a":1}},"ref_id":"0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b",)"
            R"("parent_id":"11111111-2222-4333-8444-555555555555","previous_sibling_id":null,)"
            R"("creator":"me","created_at":"2025-03-04T05:06:07+00:00",)"
            R"("updated_at":"2025-03-04T05:06:07.001500+00:00"})");
}

TEST(CellRecordWriter, BareRecordAndRoundTrip) {
  // Unset members are treated in two ways: those of the record itself are written as null, while
  // those inside properties are left out, which gives {}.
  CellRecord cell;
  cell.id = *Uuid::parse(kId);
  cell.type = CellType::markdown();
  EXPECT_EQ(to_json_text(cell),
            fmt::format(R"({{"id":"{}","type":{{"Content":"Markdown"}},"content":"","tags":[],)"
                        R"("properties":{{}},"ref_id":null,"parent_id":null,)"
                        R"("previous_sibling_id":null,"creator":null,"created_at":null,)"
                        R"("updated_at":null}})",
                        kId));

  // Null members in properties read as absent and are left out when written back.
  auto read_back = decode(
      cell_json("properties", R"({"task":null,"marked":null,"depends_on":null,"custom":null})"),
      read::cell_record);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_EQ(read_back->properties, Properties{});
  EXPECT_EQ(to_json(*read_back)["properties"].dump(), "{}");

  // Records are compared here, not texts: the first read drops the members it does not know, so
  // the rewritten text is shorter than the input.
  auto full = decode(cell_json(), read::cell_record);
  ASSERT_TRUE(full.ok());
  auto again = decode(to_json_text(*full), read::cell_record);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *full);
}

TEST(SearchHitReader, OptionalMembersAndBreadcrumbs) {
  // score is not a known member and must not disturb the read.
  auto hit = decode(fmt::format(R"({{"id":"{}","content":"c","cell_type":"markdown",)"
                                R"("breadcrumb":[{{"id":"{}","content":"parent"}}],)"
                                R"("updated_at":"whenever","task_status":"wip","score":3}})",
                                kId, kParent),
                    read::search_result_item);
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->breadcrumb);
  EXPECT_EQ(hit->breadcrumb->at(0).content, "parent");
  EXPECT_EQ(hit->updated_at, "whenever");  // held as text
  EXPECT_EQ(hit->task_status, "wip");      // not checked against the task words

  // Only id, content and cell_type are needed; the last check drops cell_type and expects its name
  // in the error.
  auto bare = decode(fmt::format(R"({{"id":"{}","content":"c","cell_type":"text"}})", kId),
                     read::search_result_item);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->breadcrumb);
  EXPECT_EQ(
      decode(fmt::format(R"({{"id":"{}","content":"c"}})", kId), read::search_result_item).error(),
      "missing field `cell_type`");
}

TEST(CellStatsReader, MissingMembersTakeDefaultsNullCountsFail) {
  auto empty = decode("{}", read::cell_stats);
  // An empty object has to equal a default-built response, so each default in the type is also
  // what a missing member reads as.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, CellStatsResponse{});

  // updated_at has a space and no offset. The cell record reader accepts that form, but here it
  // leaves the time empty while the read as a whole succeeds.
  auto stats = decode(fmt::format(R"({{"cell_id":"{}","created_at":"2025-03-04T05:06:07Z",)"
                                  R"("updated_at":"2025-03-04 05:06:07","todo_count":3,)"
                                  R"("self_has_task":true}})",
                                  kId),
                      read::cell_stats);
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats->created_at, utc(2025, 3, 4, 5, 6, 7));
  EXPECT_FALSE(stats->updated_at);  // only RFC 3339 counts here
  EXPECT_EQ(stats->todo_count, 3u);
  EXPECT_TRUE(stats->self_has_task);

  // Defaults cover missing members only. A count that is null, negative, fractional or quoted
  // fails the read, and so does a null flag.
  for (const char* bad : {R"({"todo_count":null})", R"({"todo_count":-1})", R"({"todo_count":1.5})",
                          R"({"todo_count":"3"})", R"({"self_has_task":null})"}) {
    EXPECT_FALSE(decode(bad, read::cell_stats).ok()) << bad;
  }
  // The largest unsigned 64-bit value, 2^64 - 1, has to arrive exactly; passing through a double
  // or a signed integer on the way would change it.
  EXPECT_EQ(
      decode(R"({"tree_text_chars":18446744073709551615})", read::cell_stats)->tree_text_chars,
      18446744073709551615ull);
}

TEST(EnvelopeReader, DataIsDecodedEvenWhenRefused) {
  // The reader for the data member is passed in, and failures leave as exceptions, which is why
  // the bad cases below use EXPECT_THROW.
  auto parse = [](const char* text) {
    return read::envelope(Json::parse(text), read::save_response);
  };
  auto ok = parse(R"({"success":true,"data":{"saved_count":2},"error":null,"extra":[1]})");
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.data->saved_count, 2u);

  // A refusal without data is a valid envelope; data is simply empty and the error text is kept.
  auto refused = parse(R"({"success":false,"error":"boom"})");
  EXPECT_FALSE(refused.success);
  EXPECT_FALSE(refused.data);
  EXPECT_EQ(refused.error, "boom");

  // A success of false does not excuse malformed data: saved_count is a string here, and the read
  // throws. The second text has null data and no success member.
  EXPECT_THROW(parse(R"({"success":false,"data":{"saved_count":"x"}})"), DecodeError);
  EXPECT_THROW(parse(R"({"data":null})"), DecodeError);
}

}  // namespace
}  // namespace ulvane::api
