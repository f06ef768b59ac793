/*
 * Converts task data and cell properties between C++ values and JSON, with one encoder and one
 * decoder for each of the two structs. Enum values travel as words: a value is an index into a
 * word table, and a word read back is searched for in the same table. Optional members that are
 * unset are left out when writing, and a null read for one of them leaves it unset. Both decoders
 * run through read_record, which hands a switch the position of the field in its spec table, so
 * table order and case numbers belong together.
 */
#include "server/src/types/properties.hpp"

#include <array>

#include "server/src/types/codec.hpp"

namespace ulv_server::types {
namespace {

// The order must match TaskStatus, since index and enum value are cast into each other: Done is 2
// and kStatusWords[2] is "done". A new status needs its word at the same position and a mention in
// kStatusExpected.
constexpr std::array<std::string_view, 6> kStatusWords = {"todo",      "in_progress", "done",
                                                          "cancelled", "hidden",      "delay"};
constexpr std::array<std::string_view, 4> kPriorityWords = {"urgent", "high", "medium", "low"};
constexpr std::string_view kStatusExpected =
    "one of `todo`, `in_progress`, `done`, `cancelled`, `hidden`, `delay`";
constexpr std::string_view kPriorityExpected = "one of `urgent`, `high`, `medium`, `low`";

// A word given as a string, or as an object with the word as its only key and null as value.
template <typename Enum, std::size_t N>
Enum read_word(base::JsonReader& r, const std::array<std::string_view, N>& words,
               std::string_view expected, std::string_view enum_name) {
  auto lookup = [&](std::string_view word) -> Enum {
    for (std::size_t i = 0; i < N; ++i)
      if (words[i] == word) return static_cast<Enum>(i);
    // The lambda has no return after this call, so it relies on unknown_variant not coming back.
    r.unknown_variant(word, expected);
  };
  const auto kind = r.peek();
  if (kind == base::JsonReader::Kind::String) return lookup(r.read_string_view());
  if (kind != base::JsonReader::Kind::Object) r.invalid_type(fmt::format("enum {}", enum_name));
  r.begin_object();
  std::string_view key;
  if (!r.next_key(key)) r.invalid_type(fmt::format("enum {}", enum_name));
  // The word is resolved before its value is looked at, so {"foo": 1} is reported as an unknown
  // word and not as a bad value. It also has to come before the second next_key, which reuses key.
  const Enum value = lookup(key);
  if (!r.try_null()) r.invalid_type("unit variant");
  if (r.next_key(key)) r.data_error(fmt::format("expected enum {} with a single key", enum_name));
  return value;
}

constexpr std::array<FieldSpec, 3> kTaskFields = {{
    {"status", true},
    {"priority", false},
    {"due_date", false},
}};

constexpr std::array<FieldSpec, 4> kPropertiesFields = {{
    {"task", false},
    {"marked", false},
    {"depends_on", false},
    {"custom", false},
}};

}  // namespace

// There is no range check, so the status must be one of the named enumerators.
std::string_view to_word(TaskStatus status) {
  return kStatusWords[static_cast<std::size_t>(status)];
}

std::string_view to_word(TaskPriority priority) {
  return kPriorityWords[static_cast<std::size_t>(priority)];
}

std::optional<TaskStatus> task_status_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kStatusWords.size(); ++i)
    if (kStatusWords[i] == word) return static_cast<TaskStatus>(i);
  return std::nullopt;
}

std::optional<TaskPriority> task_priority_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kPriorityWords.size(); ++i)
    if (kPriorityWords[i] == word) return static_cast<TaskPriority>(i);
  return std::nullopt;
}

std::optional<TaskStatus> task_status_from_str(std::string_view word) {
  std::string lower(word);
  // Changes ASCII letters only, so "Done" becomes "done" whatever the locale.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "wip") return TaskStatus::InProgress;
  // Refused ahead of the table lookup, which would accept it. "IN_PROGRESS" ends here too, as the
  // text is already lower-cased.
  if (lower == "in_progress") return std::nullopt;
  return task_status_from_word(lower);
}

void encode_json(base::JsonWriter& w, const TaskData& task) {
  w.begin_object();
  // This key is written unconditionally and comes first, so the optional keys after it need no
  // flag.
  w.key("status", true);
  w.string(to_word(task.status));
  if (task.priority) {
    w.key("priority");
    w.string(to_word(*task.priority));
  }
  if (task.due_date) {
    w.key("due_date");
    w.string(*task.due_date);
  }
  w.end_object();
}

void encode_json(base::JsonWriter& w, const Properties& p) {
  w.begin_object();
  // Each member may be absent, so the flag stays true until a key has been written. With only
  // custom set, custom is the first key.
  bool first = true;
  if (p.task) {
    w.key("task", first);
    first = false;
    encode_json(w, *p.task);
  }
  // Tests for presence, not for the value: a mark of false is written as false.
  if (p.marked) {
    w.key("marked", first);
    first = false;
    w.boolean(*p.marked);
  }
  if (p.depends_on) {
    w.key("depends_on", first);
    first = false;
    write_uuid_list(w, *p.depends_on);
  }
  if (p.custom) {
    w.key("custom", first);
    first = false;
    if (p.custom->is_object()) {
      w.value(*p.custom);
    } else {
      w.raw("{}");  // the field only ever holds an object; never write anything else
    }
  }
  w.end_object();
}

void decode_json(base::JsonReader& r, TaskData& task) {
  // Drops what an earlier use of the object left behind, so a field missing from the input ends up
  // at its default.
  task = TaskData{};
  read_record(r, "struct TaskData", kTaskFields, 3, [&](std::size_t i) {
    switch (i) {
      case 0:
        task.status = read_word<TaskStatus>(r, kStatusWords, kStatusExpected, "TaskStatus");
        break;
      case 1:
        if (r.try_null()) {
          task.priority.reset();
        } else {
          task.priority =
              read_word<TaskPriority>(r, kPriorityWords, kPriorityExpected, "TaskPriority");
        }
        break;
      case 2:
        task.due_date = read_optional_text(r);
        break;
    }
  });
}

void decode_json(base::JsonReader& r, Properties& p) {
  p = Properties{};
  read_record(r, "struct Properties", kPropertiesFields, 0, [&](std::size_t i) {
    switch (i) {
      case 0:
        if (r.try_null()) {
          p.task.reset();
        } else {
          // Read into a local, so p.task is set only after the nested record has been read to its
          // end.
          TaskData task;
          decode_json(r, task);
          p.task = std::move(task);
        }
        break;
      case 1:
        if (r.try_null()) {
          p.marked.reset();
        } else {
          p.marked = r.read_bool();
        }
        break;
      case 2:
        if (r.try_null()) {
          p.depends_on.reset();
        } else {
          p.depends_on = read_list<base::Uuid>(r, [&] { return read_uuid(r); });
        }
        break;
      case 3:
        if (r.try_null()) {
          p.custom.reset();
        } else {
          // read_value is not told which kind is wanted, so the kind is checked first. This keeps
          // custom to objects, as the encoder expects.
          if (r.peek() != base::JsonReader::Kind::Object) r.invalid_type("a map");
          p.custom = r.read_value();
        }
        break;
    }
  });
}

std::string Properties::to_db_json() const {
  return to_json_text(*this);
}

Result<Properties> Properties::from_db_json(std::string_view text) {
  return from_json_text<Properties>(text);
}

}  // namespace ulv_server::types
