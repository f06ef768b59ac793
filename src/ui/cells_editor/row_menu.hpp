#pragma once
// The entries of a row's context menu: conversions that fit the cell's kind (only for cells
// with a parent), a separator, and the two deletions. Each entry carries the cell id.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "kit/action.hpp"
#include "src/backend/cell.hpp"

namespace ulvane::ui::cells_editor {

struct RowMenuEntry {
  std::string label;                    // empty for the separator
  std::shared_ptr<kit::Action> action;  // null for the separator
  bool is_separator() const { return action == nullptr; }
};

// `cell` is none when the cell manager cannot supply the cell.
std::vector<RowMenuEntry> row_context_menu_entries(const base::Uuid& id, const backend::Cell* cell);

}  // namespace ulvane::ui::cells_editor
