// Query cells in the cells editor: the "/query" command, editing a query cell's title and SQL,
// saving them with the cell's tags, and opening a query result's location as a root.

#include <fmt/format.h>

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

constexpr std::string_view kQueryCommandSql = "SELECT id, content FROM cells LIMIT 10";

}  // namespace

std::optional<backend::CellHandle> CellsEditor::get_rc_cell(const Uuid& id, kit::App& app) const {
  auto node = backend::global_cell_manager(app).get_cell(id);
  if (!node) editor_log()->debug("Cell {} not found in database.", id.to_string());
  return node;
}

base::Result<void> CellsEditor::handle_query_command(Window& window, Context<CellsEditor>& cx) {
  editor_log()->info("Handling /query command");
  if (!path_state_.selected || path_state_.selected->path.empty()) {
    editor_log()->error("No cell selected for /query command");
    return base::fail(base::ErrorKind::invalid, "no cell selected");
  }
  const Uuid id = path_state_.selected->path.back();
  auto converted = backend::global_cell_manager(cx.app()).convert_to_query_cell(
      id, std::string(kQueryCommandSql));
  if (!converted) {
    editor_log()->error("Failed to convert cell to Query: {}", converted.error());
    return converted;
  }
  cell_editor_.reset();
  auto started = start_editing_query_cell(id, window, cx);
  if (!started) {
    editor_log()->error("Failed to start editing Query cell: {}", started.error());
    return started;
  }
  editor_log()->info(
      "✅ Successfully converted cell {} to Query cell and switched to QueryCellEditor",
      id.to_string());
  cx.notify();
  return {};
}

base::Result<void> CellsEditor::start_editing_query_cell(const Uuid& id, Window& window,
                                                         Context<CellsEditor>& cx) {
  auto node = get_rc_cell(id, cx.app());
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  std::string text;
  std::vector<std::string> tags;
  {
    auto cell = (*node)->lock();
    text = cell->content();
    tags = cell->tags();
  }
  auto content = backend::QueryCellContent::from_json(text);
  auto editor = cx.app().new_entity<QueryCellEditor>([&](Context<QueryCellEditor>& qcx) {
    return QueryCellEditor::create(content ? std::move(*content) : default_query_content(),
                                   std::move(tags), qcx);
  });
  cx.app().read(editor).focus_sql(window, cx.app());
  query_editor_ = std::move(editor);
  cell_editor_.reset();
  return {};
}

base::Result<void> CellsEditor::save_query_cell(const Uuid& id, Window& window,
                                                Context<CellsEditor>& cx) {
  const QueryCellEditor& editor = cx.app().read(*query_editor_);
  const auto content = editor.get_content(cx.app());
  const auto tags = editor.tags();
  auto& cells = backend::global_cell_manager(cx.app());
  // The content first: when it fails the edit stays open and the tags are left alone.
  auto json = content.to_json_string();
  if (!json) {
    edit_error_ = fmt::format("Saving failed: {}", json.error());
    cx.notify();
    return std::move(json).take_error();
  }
  if (auto saved = cells.update_cell_content(id, std::move(*json)); !saved) {
    edit_error_ = fmt::format("Saving failed: {}", saved.error());
    cx.notify();
    return saved;
  }
  if (auto saved = cells.update_cell_tags(id, tags); !saved) {
    edit_error_ = fmt::format("Saving failed: {}", saved.error());
    cx.notify();
    return saved;
  }
  ++cell_versions_[id];
  complete_edit_exit(window, cx);
  return {};
}

void CellsEditor::open_query_child_as_root(const std::vector<Uuid>& ids, std::size_t depth,
                                           bool command, Window& window, Context<CellsEditor>& cx) {
  if (ids.empty()) return;
  if (command) {
    if (depth == 0 || depth > ids.size()) return;
    const Uuid clicked = ids[depth - 1];
    if (add_root(clicked, std::nullopt, &window, cx))
      editor_log()->info("Cmd+Click breadcrumb: opened cell {} as new root from Query child",
                         clicked.to_string());
    return;
  }
  PathIdentifier full{ids};
  if (auto added = add_root(std::nullopt, full, &window, cx))
    editor_log()->info("Added new root from Query child breadcrumb: {}", added->to_debug_string());
}

}  // namespace ulvane::ui::cells_editor
