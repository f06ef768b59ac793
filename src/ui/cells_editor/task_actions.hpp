#pragma once
// The actions a row's task checkbox and task menus dispatch with their cell; the cells editor
// applies them through the cell manager. Dispatched by code only, never registered by name.

#include <string_view>

#include "base/uuid.hpp"
#include "kit/action.hpp"
#include "src/api/records.hpp"

namespace ulvane::ui::cells_editor {

struct SetTaskStatus : kit::ActionOf<SetTaskStatus> {
  static constexpr std::string_view action_name = "SetTaskStatus";
  base::Uuid cell_id;
  api::TaskStatus status = api::TaskStatus::Todo;
  SetTaskStatus() = default;
  SetTaskStatus(base::Uuid id, api::TaskStatus s) : cell_id(id), status(s) {}
  bool operator==(const SetTaskStatus&) const = default;
};

struct ClearTaskStatus : kit::ActionOf<ClearTaskStatus> {
  static constexpr std::string_view action_name = "ClearTaskStatus";
  base::Uuid cell_id;
  ClearTaskStatus() = default;
  explicit ClearTaskStatus(base::Uuid id) : cell_id(id) {}
  bool operator==(const ClearTaskStatus&) const = default;
};

struct SetTaskPriority : kit::ActionOf<SetTaskPriority> {
  static constexpr std::string_view action_name = "SetTaskPriority";
  base::Uuid cell_id;
  api::TaskPriority priority = api::TaskPriority::Medium;
  SetTaskPriority() = default;
  SetTaskPriority(base::Uuid id, api::TaskPriority p) : cell_id(id), priority(p) {}
  bool operator==(const SetTaskPriority&) const = default;
};

struct ClearTaskPriority : kit::ActionOf<ClearTaskPriority> {
  static constexpr std::string_view action_name = "ClearTaskPriority";
  base::Uuid cell_id;
  ClearTaskPriority() = default;
  explicit ClearTaskPriority(base::Uuid id) : cell_id(id) {}
  bool operator==(const ClearTaskPriority&) const = default;
};

}  // namespace ulvane::ui::cells_editor
