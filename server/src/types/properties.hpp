#pragma once
// Everything about a cell beyond its text and tags: task, mark, dependencies and free custom
// values. The same JSON serves the API and the cells table's properties column.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::types {

enum class TaskStatus { Todo, InProgress, Done, Cancelled, Hidden, Delay };
enum class TaskPriority { Urgent, High, Medium, Low };

// JSON words: "todo", "in_progress", "done", "cancelled", "hidden", "delay".
std::string_view to_word(TaskStatus status);
// JSON words: "urgent", "high", "medium", "low".
std::string_view to_word(TaskPriority priority);
// Exact JSON words only.
std::optional<TaskStatus> task_status_from_word(std::string_view word);
std::optional<TaskPriority> task_priority_from_word(std::string_view word);

// The status word of a batch step: the whole word lower-cased, "wip" for in progress
// ("in_progress" itself is refused), no trimming. The caller words the error.
std::optional<TaskStatus> task_status_from_str(std::string_view word);

struct TaskData {
  TaskStatus status = TaskStatus::Todo;
  std::optional<TaskPriority> priority;
  std::optional<std::string> due_date;  // free text

  friend bool operator==(const TaskData&, const TaskData&) = default;
};

struct Properties {
  std::optional<TaskData> task;
  std::optional<bool> marked;
  std::optional<std::vector<base::Uuid>> depends_on;  // present-but-empty stays present
  std::optional<nlohmann::ordered_json> custom;       // always a JSON object when present

  // Text of the properties column: compact JSON, "{}" when nothing is set.
  std::string to_db_json() const;
  // Column text back to Properties; whitespace around the object is allowed.
  static Result<Properties> from_db_json(std::string_view text);

  bool empty() const { return !task && !marked && !depends_on && !custom; }
  friend bool operator==(const Properties&, const Properties&) = default;
};

void encode_json(base::JsonWriter& w, const TaskData& task);
void encode_json(base::JsonWriter& w, const Properties& properties);
void decode_json(base::JsonReader& r, TaskData& task);
void decode_json(base::JsonReader& r, Properties& properties);

}  // namespace ulv_server::types
