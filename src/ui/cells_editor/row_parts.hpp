#pragma once
// The parts a cell row carries besides its text: the task bar with its checkbox and menus,
// the breadcrumb above a root that shows a deeper cell, and the picture of an image cell.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/element.hpp"
#include "kit/menu.hpp"
#include "src/api/records.hpp"
#include "src/backend/path.hpp"

namespace ulvane::backend {
class CellManager;
}

namespace ulvane::ui::cells_editor {

// What a row reads of its cell to draw it: the cell's kind (its frame when selected), what its
// content shows (a reference or an embed shows its target's), its mark and its text.
struct RowCellLook {
  enum class Kind { Content, Reference, Embed, Query };
  enum class Shown { Markdown, Plain, Query, Image };
  Kind kind = Kind::Content;
  Shown shown = Shown::Plain;
  bool marked = false;
  std::string text;
};
// The look of cell `id`; a cell that cannot be had, or is being written, shows as empty text.
RowCellLook look_of_cell(backend::CellManager& cells, const base::Uuid& id);

// The number in the element ids of a row's controls: apart for every row, so the same control
// in two rows (an embed, a cell shown twice) never shares an id.
std::uint64_t row_element_number(const backend::PathIdentifier& path, const base::Uuid& cell_id);

// The status a click on the checkbox sets: done tasks go back to todo, all others to done.
api::TaskStatus checkbox_next_status(api::TaskStatus status);

void build_task_status_menu(kit::ContextMenu& menu, const base::Uuid& cell_id);
void build_task_priority_menu(kit::ContextMenu& menu, const base::Uuid& cell_id);

// A row's line of breadcrumbs, `id` naming it: a root's ancestors or a query result's location.
kit::Element render_crumb_line(std::string id, std::vector<kit::Element> items);

// The error box of an image cell: its text as a caption over the message.
kit::Element render_image_placeholder(std::string_view content_text, std::string_view message);

}  // namespace ulvane::ui::cells_editor
