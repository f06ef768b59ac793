/*
 * Reads the API's JSON into records and writes cell records back. Each record reader names its
 * members in a list, looks them up by position in that list through Members, and hands each value
 * to a smaller reader; the first mismatch throws DecodeError, which decode() turns into an error
 * result. Writing runs from to_json through small helpers into an ordered JSON object. Both
 * directions share the word tables, so an enumerator is written with the same word it is read
 * from.
 */
#include "src/api/records.hpp"

#include "base/json_reader.hpp"
#include "src/api/read_support.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace ulvane::api {

namespace {

using namespace read_support;

// The JSON words of the enumerations, indexed by their values.
constexpr const char* kKindWords[] = {"Content", "Ref", "Embed", "Query"};
constexpr const char* kContentWords[] = {"Markdown", "Text", "Image"};
// The position is the enumerator's number in both directions: "delay" is at 5 because
// TaskStatus::Delay is 5. Reordering either side alone would silently change the meaning of stored
// statuses.
constexpr const char* kStatusWords[] = {"todo",      "in_progress", "done",
                                        "cancelled", "hidden",      "delay"};
constexpr const char* kPriorityWords[] = {"urgent", "high", "medium", "low"};

// Cell times are read leniently: text that fits no known form leaves the time absent.
std::optional<Timestamp> cell_time(const Members& m, size_t index) {
  // Missing and null both come back as a null pointer here. Leniency covers the text only: a
  // number or any other non-string still throws in text().
  const Json* v = m.optional(index);
  if (!v) return std::nullopt;
  return base::parse_cell_time(text(*v));
}

// Text that is not a valid RFC 3339 time leaves the field absent instead of failing the record; a
// value that is not a string still throws.
std::optional<Timestamp> rfc3339_time(const Members& m, size_t index) {
  const Json* v = m.optional(index);
  if (!v) return std::nullopt;
  return base::parse_rfc3339(text(*v));
}

// Only a missing member counts as 0. An explicit null is present, so it reaches count() and is
// refused.
std::uint64_t count_or_zero(const Members& m, size_t index) {
  return m.present(index) ? read::count(m.required(index)) : 0;
}

}  // namespace

// The kind is used directly as an array index, so it must be one of the named enumerators.
const char* kind_word(CellType::Kind kind) {
  return kKindWords[static_cast<size_t>(kind)];
}

const char* content_word(ContentType content) {
  return kContentWords[static_cast<size_t>(content)];
}

Result<Json> parse_json(std::string_view text) {
  return base::parse_json(text);
}

namespace read {

// Fails in two ways: a non-string is a type error, while a string that does not parse is reported
// with its text.
Uuid uuid(const Json& v) {
  if (!v.is_string()) wrong_type(v, "UUID");
  const auto& s = v.get_ref<const std::string&>();
  if (auto id = Uuid::parse(s)) return *id;
  fail_decode(fmt::format("UUID parsing failed: invalid UUID text `{}`", s));
}

// The unsigned test must come first, because is_number_integer() is also true for unsigned values.
// What reaches the second test is a signed number such as -3, reported as "invalid value: integer
// `-3`, expected u64"; 2.5 or a string falls through to the type error.
std::uint64_t count(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    fail_decode(fmt::format("invalid value: {}, expected u64", describe(v)));
  }
  wrong_type(v, "u64");
}

bool boolean(const Json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}

// Returns a copy, which gives untyped data the same reader signature that decode() and envelope()
// take.
Json any(const Json& v) {
  return v;
}

std::nullptr_t nothing(const Json& v) {
  if (!v.is_null()) wrong_type(v, "unit");
  return nullptr;
}

std::vector<Uuid> uuid_list(const Json& v) {
  return list(v, uuid);
}

// Accepts "Ref" and {"Ref": null} for kinds without a content type, and {"Content": "Text"} for
// content cells. The Markdown stored with the other kinds is a filler that CellType's comparison
// ignores.
CellType cell_type(const Json& v) {
  if (v.is_string()) {
    size_t i = unit_variant(v, kKindWords);
    if (i == 0) wrong_type(v, "newtype variant");  // a content cell needs its kind
    return CellType{static_cast<CellType::Kind>(i), ContentType::Markdown};
  }
  if (!v.is_object()) wrong_type(v, "enum CellType");
  // This also refuses an empty object, so begin() below points at a real member.
  if (v.size() != 1) wrong_type(v, "map with a single key");
  auto it = v.begin();
  size_t i = variant_index(it.key(), kKindWords);
  if (i == 0) {
    // The inner word may itself be a string or a single-key object with null, so {"Content":
    // {"Text": null}} reads like {"Content": "Text"}.
    size_t kind = unit_variant(it.value(), kContentWords);
    return CellType{CellType::Kind::Content, static_cast<ContentType>(kind)};
  }
  if (!it.value().is_null()) wrong_type(it.value(), "unit variant");
  return CellType{static_cast<CellType::Kind>(i), ContentType::Markdown};
}

TaskStatus task_status(const Json& v) {
  return static_cast<TaskStatus>(unit_variant(v, kStatusWords));
}

TaskPriority task_priority(const Json& v) {
  return static_cast<TaskPriority>(unit_variant(v, kPriorityWords));
}

// Within a task only the status is required. The due date stays as the text received and is not
// checked as a date.
TaskData task_data(const Json& v) {
  Members m(v, "TaskData", {"status", "priority", "due_date"});
  TaskData t;
  t.status = task_status(m.required(0));
  t.priority = opt(m, 1, task_priority);
  t.due_date = opt(m, 2, text);
  return t;
}

// Every member may be missing or null, so {} gives empty properties. A task that is present but
// malformed still fails the whole record.
Properties properties(const Json& v) {
  Members m(v, "Properties", {"task", "marked", "depends_on", "custom"});
  Properties p;
  p.task = opt(m, 0, task_data);
  p.marked = opt(m, 1, boolean);
  p.depends_on = opt(m, 2, uuid_list);
  if (const Json* custom = m.optional(3)) {
    // Keeps the rule that custom is an object whenever it is set.
    if (!custom->is_object()) wrong_type(*custom, "a map");
    p.custom = *custom;
  }
  return p;
}

// The numbers below are positions in this name list, and a record sent as an array is matched by
// the same positions, so a name inserted in the middle shifts both. The first five members are
// required; required() tests presence only, so a null there is refused by the member's own reader,
// for example tags as "invalid type: null, expected a sequence".
CellRecord cell_record(const Json& v) {
  Members m(v, "CellRecord",
            {"id", "type", "content", "tags", "properties", "ref_id", "parent_id",
             "previous_sibling_id", "creator", "created_at", "updated_at"});
  CellRecord c;
  c.id = uuid(m.required(0));
  c.type = cell_type(m.required(1));
  c.content = text(m.required(2));
  c.tags = text_list(m.required(3));
  c.properties = properties(m.required(4));
  c.ref_id = opt(m, 5, uuid);
  c.parent_id = opt(m, 6, uuid);
  c.previous_sibling_id = opt(m, 7, uuid);
  c.creator = opt(m, 8, text);
  c.created_at = cell_time(m, 9);
  c.updated_at = cell_time(m, 10);
  return c;
}

// Braced initializers run left to right, so a bad id is reported before bad content.
BreadcrumbItem breadcrumb_item(const Json& v) {
  Members m(v, "BreadcrumbItem", {"id", "content"});
  return BreadcrumbItem{uuid(m.required(0)), text(m.required(1))};
}

std::vector<BreadcrumbItem> breadcrumb_list(const Json& v) {
  return list(v, breadcrumb_item);
}

// Cell type, time and status are kept as plain text, so a word or time format unknown to this
// client does not fail the search.
SearchResultItem search_result_item(const Json& v) {
  Members m(v, "SearchResultItem",
            {"id", "content", "cell_type", "breadcrumb", "updated_at", "task_status"});
  SearchResultItem s;
  s.id = uuid(m.required(0));
  s.content = text(m.required(1));
  s.cell_type = text(m.required(2));
  s.breadcrumb = opt(m, 3, breadcrumb_list);
  s.updated_at = opt(m, 4, text);
  s.task_status = opt(m, 5, text);
  return s;
}

// No member is required: {} gives zero counts and absent ids and times. Null is accepted for the
// id, the times and the creator, but refused for the counts and the task flag.
CellStatsResponse cell_stats(const Json& v) {
  Members m(v, "CellStatsResponse",
            {"cell_id", "created_at", "updated_at", "subtree_updated_at", "creator",
             "tree_text_chars", "children_count", "todo_count", "in_progress_count", "delay_count",
             "done_count", "cancelled_count", "hidden_count", "self_has_task"});
  CellStatsResponse s;
  s.cell_id = opt(m, 0, uuid);
  s.created_at = rfc3339_time(m, 1);
  s.updated_at = rfc3339_time(m, 2);
  s.subtree_updated_at = rfc3339_time(m, 3);
  s.creator = opt(m, 4, text);
  s.tree_text_chars = count_or_zero(m, 5);
  s.children_count = count_or_zero(m, 6);
  s.todo_count = count_or_zero(m, 7);
  s.in_progress_count = count_or_zero(m, 8);
  s.delay_count = count_or_zero(m, 9);
  s.done_count = count_or_zero(m, 10);
  s.cancelled_count = count_or_zero(m, 11);
  s.hidden_count = count_or_zero(m, 12);
  s.self_has_task = m.present(13) ? boolean(m.required(13)) : false;
  return s;
}

ConvertCellResponse convert_cell_response(const Json& v) {
  Members m(v, "ConvertCellResponse", {"new_cell_id", "affected_ids"});
  return ConvertCellResponse{uuid(m.required(0)), uuid_list(m.required(1))};
}

namespace {
std::vector<SearchResultItem> hit_list(const Json& v) {
  return list(v, search_result_item);
}
// One unreadable cell throws and so fails the whole list; no partial tree is returned.
std::vector<CellRecord> cell_list(const Json& v) {
  return list(v, cell_record);
}
}  // namespace

SmartSearchResponse smart_search_response(const Json& v) {
  Members m(v, "SmartSearchResponse", {"results"});
  return {hit_list(m.required(0))};
}

RecentCellsResponse recent_cells_response(const Json& v) {
  Members m(v, "RecentCellsResponse", {"results"});
  return {hit_list(m.required(0))};
}

ExecuteQueryResponse execute_query_response(const Json& v) {
  Members m(v, "ExecuteQueryResponse", {"result_ids"});
  return {uuid_list(m.required(0))};
}

TreeResponse tree_response(const Json& v) {
  Members m(v, "TreeResponse", {"cells"});
  return {cell_list(m.required(0))};
}

ChildrenResponse children_response(const Json& v) {
  Members m(v, "ChildrenResponse", {"children"});
  return {uuid_list(m.required(0))};
}

SaveResponse save_response(const Json& v) {
  Members m(v, "SaveResponse", {"saved_count"});
  return {count(m.required(0))};
}

MoveResponse move_response(const Json& v) {
  Members m(v, "MoveResponse", {"affected_ids"});
  return {uuid_list(m.required(0))};
}

DeleteRecursiveResponse delete_recursive_response(const Json& v) {
  Members m(v, "DeleteRecursiveResponse", {"affected_ids"});
  return {uuid_list(m.required(0))};
}

DeleteWithSiblingsResponse delete_with_siblings_response(const Json& v) {
  Members m(v, "DeleteWithSiblingsResponse", {"affected_ids"});
  return {uuid_list(m.required(0))};
}

// {"value": null} yields a JSON null, while {} fails with "missing field `value`".
AppDataResponse app_data_response(const Json& v) {
  Members m(v, "AppDataResponse", {"value"});
  return {m.required(0)};
}

DeleteResponse delete_response(const Json& v) {
  Members m(v, "DeleteResponse", {"deleted"});
  return {boolean(m.required(0))};
}

EnvelopeParts envelope(const Json& v) {
  Members m(v, "ApiResponse", {"success", "data", "error"});
  EnvelopeParts parts;
  parts.success = boolean(m.required(0));
  // Points into the value passed in, so that value must outlive the returned parts.
  parts.data = m.optional(1);
  parts.error = opt(m, 2, text);
  return parts;
}

}  // namespace read

namespace {

Json optional_uuid(const std::optional<Uuid>& id) {
  return id ? Json(id->to_string()) : Json(nullptr);
}

Json optional_time(const std::optional<Timestamp>& t) {
  return t ? Json(base::to_rfc3339(*t)) : Json(nullptr);
}

const char* status_word(TaskStatus s) {
  return kStatusWords[static_cast<size_t>(s)];
}

const char* priority_word(TaskPriority p) {
  return kPriorityWords[static_cast<size_t>(p)];
}

// Mirrors cell_type(): a bare word such as "Ref", or {"Content": "Text"} for content cells.
Json type_json(const CellType& type) {
  if (type.kind != CellType::Kind::Content) return kind_word(type.kind);
  Json j = Json::object();
  j[kind_word(type.kind)] = content_word(type.content);
  return j;
}

// Absent properties are left out rather than written as null, unlike the record's own members. An
// empty depends_on list is set, so it is written as [].
Json properties_json(const Properties& p) {
  Json j = Json::object();
  if (p.task) {
    Json task = Json::object();
    task["status"] = status_word(p.task->status);
    if (p.task->priority) task["priority"] = priority_word(*p.task->priority);
    if (p.task->due_date) task["due_date"] = *p.task->due_date;
    j["task"] = std::move(task);
  }
  if (p.marked) j["marked"] = *p.marked;
  if (p.depends_on) {
    Json ids = Json::array();
    for (const Uuid& id : *p.depends_on) ids.push_back(id.to_string());
    j["depends_on"] = std::move(ids);
  }
  // A non-object is replaced by {}, because properties() would refuse to read it back.
  if (p.custom) j["custom"] = p.custom->is_object() ? *p.custom : Json::object();
  return j;
}

}  // namespace

// Json keeps insertion order, so the order of these assignments is the order of the written text.
Json to_json(const CellRecord& c) {
  Json j = Json::object();
  j["id"] = c.id.to_string();
  j["type"] = type_json(c.type);
  j["content"] = c.content;
  j["tags"] = c.tags;
  j["properties"] = properties_json(c.properties);
  j["ref_id"] = optional_uuid(c.ref_id);
  j["parent_id"] = optional_uuid(c.parent_id);
  j["previous_sibling_id"] = optional_uuid(c.previous_sibling_id);
  j["creator"] = c.creator ? Json(*c.creator) : Json(nullptr);
  j["created_at"] = optional_time(c.created_at);
  j["updated_at"] = optional_time(c.updated_at);
  return j;
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where dump() would throw by default.
std::string to_json_text(const CellRecord& cell) {
  return to_json(cell).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ulvane::api
