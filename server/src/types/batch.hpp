#pragma once
// The body of a batch request: steps tagged by "op", run in order. Identifier fields keep the
// client's text: a UUID, or "$N" naming what step N of the same batch produced; both are
// resolved (and checked) when the batch runs, not here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace ulv_server::types {

// The steps of a batch, one struct per "op" word.
struct BatchCreate {
  std::string content;
  std::optional<std::string> parent_id;
  std::optional<std::string> previous_sibling_id;
  bool todo = false;
  friend bool operator==(const BatchCreate&, const BatchCreate&) = default;
};
struct BatchUpdate {
  std::string id;
  std::string content;
  friend bool operator==(const BatchUpdate&, const BatchUpdate&) = default;
};
struct BatchMove {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> previous_sibling_id;
  friend bool operator==(const BatchMove&, const BatchMove&) = default;
};
struct BatchTodo {
  std::string id;
  std::string status;  // a task word (any case, "wip") or "clear"; checked when run
  friend bool operator==(const BatchTodo&, const BatchTodo&) = default;
};
struct BatchDetach {
  std::string id;
  friend bool operator==(const BatchDetach&, const BatchDetach&) = default;
};
struct BatchDelete {
  std::string id;
  friend bool operator==(const BatchDelete&, const BatchDelete&) = default;
};
struct BatchRestore {
  std::string id;
  friend bool operator==(const BatchRestore&, const BatchRestore&) = default;
};

struct BatchOperation {
  using Create = BatchCreate;
  using Update = BatchUpdate;
  using Move = BatchMove;
  using Todo = BatchTodo;
  using Detach = BatchDetach;
  using Delete = BatchDelete;
  using Restore = BatchRestore;

  using Variant = std::variant<Create, Update, Move, Todo, Detach, Delete, Restore>;
  Variant step;

  // The "op" word of the step: create, update, move, todo, detach, delete, restore.
  std::string_view op() const;

  friend bool operator==(const BatchOperation&, const BatchOperation&) = default;
};

struct BatchRequest {
  std::optional<std::string> creator;
  std::vector<BatchOperation> operations;

  friend bool operator==(const BatchRequest&, const BatchRequest&) = default;
};

void encode_json(base::JsonWriter& w, const BatchOperation& op);
void encode_json(base::JsonWriter& w, const BatchRequest& request);
void decode_json(base::JsonReader& r, BatchOperation& op);
void decode_json(base::JsonReader& r, BatchRequest& request);

}  // namespace ulv_server::types
