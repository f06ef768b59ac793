#pragma once
// The desktop client's own view of the API's JSON: strict readers (unknown members skipped,
// required members enforced, duplicate members refused) and the writer of cell records,
// which is the one record the client sends.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace ulvane::api {

using Json = nlohmann::ordered_json;
using base::Result;
using base::Timestamp;
using base::Uuid;

enum class ContentType { Markdown, Text, Image };

struct CellType {
  enum class Kind { Content, Ref, Embed, Query };
  Kind kind = Kind::Content;
  ContentType content = ContentType::Markdown;  // meaningful for Kind::Content only

  static CellType markdown() { return {Kind::Content, ContentType::Markdown}; }
  static CellType text() { return {Kind::Content, ContentType::Text}; }
  static CellType image() { return {Kind::Content, ContentType::Image}; }
  static CellType ref() { return {Kind::Ref, ContentType::Markdown}; }
  static CellType embed() { return {Kind::Embed, ContentType::Markdown}; }
  static CellType query() { return {Kind::Query, ContentType::Markdown}; }

  friend bool operator==(const CellType& a, const CellType& b) {
    return a.kind == b.kind && (a.kind != Kind::Content || a.content == b.content);
  }
};

// The words the server names a cell's kind and a content cell's kind by: "Content", "Ref",
// "Embed", "Query"; "Markdown", "Text", "Image".
const char* kind_word(CellType::Kind kind);
const char* content_word(ContentType content);

// In the server's order, so that a status means the same number on both sides.
enum class TaskStatus { Todo, InProgress, Done, Cancelled, Hidden, Delay };
enum class TaskPriority { Urgent, High, Medium, Low };

struct TaskData {
  TaskStatus status = TaskStatus::Todo;
  std::optional<TaskPriority> priority;
  std::optional<std::string> due_date;
  friend bool operator==(const TaskData&, const TaskData&) = default;
};

struct Properties {
  std::optional<TaskData> task;
  std::optional<bool> marked;
  std::optional<std::vector<Uuid>> depends_on;
  std::optional<Json> custom;  // always an object; its member order carries no meaning
  friend bool operator==(const Properties&, const Properties&) = default;
};

struct CellRecord {
  Uuid id;
  CellType type;
  std::string content;
  std::vector<std::string> tags;
  Properties properties;
  std::optional<Uuid> ref_id;
  std::optional<Uuid> parent_id;
  std::optional<Uuid> previous_sibling_id;
  std::optional<std::string> creator;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> updated_at;
  friend bool operator==(const CellRecord&, const CellRecord&) = default;
};

struct BreadcrumbItem {
  Uuid id;
  std::string content;
  friend bool operator==(const BreadcrumbItem&, const BreadcrumbItem&) = default;
};

struct SearchResultItem {
  Uuid id;
  std::string content;
  std::string cell_type;
  std::optional<std::vector<BreadcrumbItem>> breadcrumb;
  std::optional<std::string> updated_at;
  std::optional<std::string> task_status;
  friend bool operator==(const SearchResultItem&, const SearchResultItem&) = default;
};

// The figures of a cell's statistics: its tree's text size, its children and its tree's tasks
// by status (hidden ones apart), and whether the cell is a task itself.
struct CellStatsCounts {
  std::uint64_t tree_text_chars = 0;
  std::uint64_t children_count = 0;
  std::uint64_t todo_count = 0;
  std::uint64_t in_progress_count = 0;
  std::uint64_t delay_count = 0;
  std::uint64_t done_count = 0;
  std::uint64_t cancelled_count = 0;
  std::uint64_t hidden_count = 0;
  bool self_has_task = false;
  friend bool operator==(const CellStatsCounts&, const CellStatsCounts&) = default;
};

struct CellStatsResponse : CellStatsCounts {
  std::optional<Uuid> cell_id;
  std::optional<Timestamp> created_at;
  std::optional<Timestamp> updated_at;
  std::optional<Timestamp> subtree_updated_at;
  std::optional<std::string> creator;
  friend bool operator==(const CellStatsResponse&, const CellStatsResponse&) = default;
};

struct ConvertCellResponse {
  Uuid new_cell_id;
  std::vector<Uuid> affected_ids;
};

// Data records of single replies; only the members the client uses are read.
struct SmartSearchResponse {
  std::vector<SearchResultItem> results;
};
struct RecentCellsResponse {
  std::vector<SearchResultItem> results;
};
struct ExecuteQueryResponse {
  std::vector<Uuid> result_ids;
};
struct TreeResponse {
  std::vector<CellRecord> cells;
};
struct ChildrenResponse {
  std::vector<Uuid> children;
};
struct SaveResponse {
  std::uint64_t saved_count = 0;
};
struct MoveResponse {
  std::vector<Uuid> affected_ids;
};
struct DeleteRecursiveResponse {
  std::vector<Uuid> affected_ids;
};
struct DeleteWithSiblingsResponse {
  std::vector<Uuid> affected_ids;
};
struct AppDataResponse {
  Json value;
};  // a stored null is a value
struct DeleteResponse {
  bool deleted = false;
};

template <typename T>
struct ApiResponse {
  bool success = false;
  std::optional<T> data;
  std::optional<std::string> error;
};

// Thrown by the readers below and caught where a reply is decoded; never leaves this module.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses JSON text; a member that occurs twice in one object is refused ("duplicate field").
Result<Json> parse_json(std::string_view text);

// Readers of one JSON value each; they throw DecodeError.
namespace read {
Uuid uuid(const Json& value);
std::uint64_t count(const Json& value);
std::vector<Uuid> uuid_list(const Json& value);
CellType cell_type(const Json& value);
TaskStatus task_status(const Json& value);
TaskPriority task_priority(const Json& value);
TaskData task_data(const Json& value);
Properties properties(const Json& value);
CellRecord cell_record(const Json& value);
BreadcrumbItem breadcrumb_item(const Json& value);
SearchResultItem search_result_item(const Json& value);
CellStatsResponse cell_stats(const Json& value);
ConvertCellResponse convert_cell_response(const Json& value);
SmartSearchResponse smart_search_response(const Json& value);
RecentCellsResponse recent_cells_response(const Json& value);
ExecuteQueryResponse execute_query_response(const Json& value);
TreeResponse tree_response(const Json& value);
ChildrenResponse children_response(const Json& value);
SaveResponse save_response(const Json& value);
MoveResponse move_response(const Json& value);
DeleteRecursiveResponse delete_recursive_response(const Json& value);
DeleteWithSiblingsResponse delete_with_siblings_response(const Json& value);
AppDataResponse app_data_response(const Json& value);
DeleteResponse delete_response(const Json& value);
Json any(const Json& value);
bool boolean(const Json& value);
// Accepts only null (the caller checks for it first), so any data at all is refused.
std::nullptr_t nothing(const Json& value);

struct EnvelopeParts {
  bool success = false;
  const Json* data = nullptr;  // null when missing or JSON null
  std::optional<std::string> error;
};
EnvelopeParts envelope(const Json& value);

template <typename T>
ApiResponse<T> envelope(const Json& value, T (*data_reader)(const Json&)) {
  EnvelopeParts parts = envelope(value);
  ApiResponse<T> out;
  out.success = parts.success;
  out.error = std::move(parts.error);
  if (parts.data) out.data = data_reader(*parts.data);
  return out;
}
}  // namespace read

// Decodes JSON text with one of the readers, e.g. decode(text, read::cell_record).
template <typename T>
Result<T> decode(std::string_view text, T (*reader)(const Json&)) {
  auto json = parse_json(text);
  if (!json) return std::move(json).take_error();
  try {
    return reader(*json);
  } catch (const DecodeError& e) {
    return base::fail(e.what());
  }
}

// The written form: all eleven members in order, null for what is absent, compact.
Json to_json(const CellRecord& cell);
std::string to_json_text(const CellRecord& cell);

}  // namespace ulvane::api
