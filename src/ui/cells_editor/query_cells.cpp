// Query cells in the cells editor: the "/query" command, editing a query cell's title and SQL,
// saving them with the cell's tags, and opening a query result's location as a root.

#include <fmt/format.h>

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/completions/command_completion.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

constexpr std::string_view kQueryCommandSql = "SELECT id, content FROM cells LIMIT 10";

// The text without the slash command before the caret; a line left blank by it goes with its
// line break. Text without a command stays whole.
std::string without_command(const std::string& text, std::size_t caret) {
  auto slash = completions::find_slash_query(text, caret);
  if (!slash) return text;
  const std::size_t start = slash->range.start;
  const std::size_t end = slash->range.end;
  // On the first line rfind finds nothing, and npos + 1 wraps to 0, the right start. A command at
  // 0 needs its own case, because start - 1 would wrap and make rfind search the whole text.
  const std::size_t line_start = start == 0 ? 0 : text.rfind('\n', start - 1) + 1;
  const std::size_t line_end = std::min(text.find('\n', end), text.size());
  const std::string line_rest =
      text.substr(line_start, start - line_start) + text.substr(end, line_end - end);
  // Other words on the line keep it and its line break; just the command's characters go.
  if (!completions::trim_whitespace(line_rest).empty())
    return text.substr(0, start) + text.substr(end);
  // A blank line with text after it takes its own break along: "a\n/query\nb" becomes "a\nb".
  if (line_end < text.size()) return text.substr(0, line_start) + text.substr(line_end + 1);
  // The last line takes the break before it. When it is also the first, line_start - 1 would wrap
  // to npos and hand back the full text, hence the 0.
  return text.substr(0, line_start == 0 ? 0 : line_start - 1);
}

}  // namespace

// An unknown id comes back empty with a debug log line; start_editing_query_cell turns that into a
// not_found failure.
std::optional<backend::CellHandle> CellsEditor::get_rc_cell(const Uuid& id, kit::App& app) const {
  auto node = backend::global_cell_manager(app).get_cell(id);
  if (!node) editor_log()->debug("Cell {} not found in database.", id.to_string());
  return node;
}

base::Result<void> Editing::handle_query_command(CellsEditor& editor, Window& window,
                                                 Context<CellsEditor>& cx) {
  editor_log()->info("Handling /query command");
  // During an edit the edited cell counts, even if the selection is elsewhere.
  const std::optional<PathIdentifier> path =
      active_ ? editing_path() : editor.selection().selected();
  if (!path || path->path.empty()) {
    editor_log()->error("No cell selected for /query command");
    return base::fail(base::ErrorKind::invalid, "no cell selected");
  }
  const Uuid id = path->path.back();
  auto& cells = backend::global_cell_manager(cx.app());
  // Failures of the cell changes go through here: the reason is logged, put in edit_error_ and
  // returned as a conflict. Edit mode is not left, so text typed in an open editor is still there.
  auto refused = [&](std::string_view what, const std::string& error) {
    editor_log()->error("Failed to convert cell to Query: {}", error);
    edit_error_ = fmt::format("{} failed: {}", what, error);
    cx.notify();
    return base::fail(base::ErrorKind::conflict, "{}", error);
  };
  // The note's text without the command; none when no text editor is open.
  std::optional<std::string> rest;
  if (active_ && cell_editor_) {
    // Text and caret come from the open editor and not from the cell, so typing that is not yet
    // saved counts. They have to be read before the editor is reset or edit mode is left.
    const auto& view = cx.app().read(cx.app().read(*cell_editor_).editor());
    rest = without_command(view.editor().text(), view.editor().newest_selection().head);
  }

  if (!rest || completions::trim_whitespace(*rest).empty()) {
    // Nothing but the command: the cell itself becomes the query.
    if (auto converted = cells.convert_to_query_cell(id, std::string(kQueryCommandSql)); !converted)
      return refused("Converting", converted.error());
    edit_error_.reset();
    cell_editor_.reset();
    // An edit under way just swaps its editor for the query editor; from a plain selection the
    // edit has to be started by path.
    auto started = active_ ? start_editing_query_cell(editor, id, window, cx)
                           : start_editing_by_path(editor, *path, window, cx);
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

  // The note keeps its other text; the query is a new cell right below it. The new cell comes
  // first, so a failure before the note is saved leaves the note as it was.
  auto node = cells.get_cell(id);
  if (!node)
    return refused("Converting", fmt::format("cell {} is not in the cache", id.to_string()));
  // Worked out once and used both for the insertion position and for showing the new cell, so the
  // two agree on whether the note is a root.
  const bool is_root = cx.app().read(editor.model()).is_root_path(*path);
  const Structure::InsertionPosition place =
      Structure::position_after_edited(*node, id, is_root, cx.app());
  auto created =
      cells.create_cell(backend::NewCellKind::markdown(""), place.parent, place.previous_sibling);
  if (!created) return refused("Creating the query cell", created.error());
  const Uuid query_id = (*created)->lock()->id;
  // Good only until the note's text is saved. If the removal fails too, that is logged and the
  // caller still gets the first error.
  auto undo = [&] {
    if (auto removed = cells.delete_cell(query_id); !removed)
      editor_log()->error("Could not remove the new query cell {}: {}", query_id.to_string(),
                          removed.error());
  };
  if (auto converted = cells.convert_to_query_cell(query_id, std::string(kQueryCommandSql));
      !converted) {
    undo();
    return refused("Creating the query cell", converted.error());
  }
  // The id that receives the text may differ from the edited one, so the version count below is
  // raised for the same id as the write.
  const Uuid written = written_cell_id(*node, id);
  if (auto saved = cells.update_cell_content(written, *rest); !saved) {
    undo();
    return refused("Saving", saved.error());
  }
  ++cell_versions_[written];
  edit_error_.reset();
  leave_edit_mode();
  // Selection and edit both use the path returned here, so the new cell is placed in the view
  // first.
  const PathIdentifier query_path = show_after_edited(editor, *path, query_id, is_root, cx);
  editor.selection().select_and_reveal(editor, query_path, cx);
  // Both cells are stored by now. A failure to open the editor is reported but takes nothing back.
  auto started = start_editing_by_path(editor, query_path, window, cx);
  if (!started) {
    editor_log()->error("Failed to start editing Query cell: {}", started.error());
    return started;
  }
  editor_log()->info("✅ Created Query cell {} below cell {} and switched to QueryCellEditor",
                     query_id.to_string(), id.to_string());
  cx.notify();
  return {};
}

// Puts a query editor in place of the text editor. A missing cell returns before either of them is
// touched. It does not set active_, which is why the command calls it directly only during an
// edit.
base::Result<void> Editing::start_editing_query_cell(CellsEditor& editor, const Uuid& id,
                                                     Window& window, Context<CellsEditor>& cx) {
  auto node = editor.get_rc_cell(id, cx.app());
  if (!node) return base::fail(base::ErrorKind::not_found, "Cell {} not found", id.to_string());
  std::string text;
  std::vector<std::string> tags;
  {
    // Content and tags are copied inside this block, so the lock handle is gone before the editor
    // is built.
    auto cell = (*node)->lock();
    text = cell->content();
    tags = cell->tags();
  }
  // Content that does not parse opens as the default query instead of failing; the stored cell
  // stays as it is until a save.
  auto content = backend::QueryCellContent::from_json(text);
  auto query_editor = cx.app().new_entity<QueryCellEditor>([&](Context<QueryCellEditor>& qcx) {
    return QueryCellEditor::create(content ? std::move(*content) : default_query_content(),
                                   std::move(tags), qcx);
  });
  cx.app().read(query_editor).focus_sql(window, cx.app());
  query_editor_ = std::move(query_editor);
  cell_editor_.reset();
  return {};
}

// Needs query_editor_ to be set, as it is read without a check. The edit closes only after both
// writes succeed.
base::Result<void> Editing::save_query_cell(CellsEditor& editor, const Uuid& id, Window* window,
                                            Context<CellsEditor>& cx) {
  const QueryCellEditor& query = cx.app().read(*query_editor_);
  const auto content = query.get_content(cx.app());
  const auto tags = query.tags();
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
  // Content and tags are separate writes. If this one fails the new content is already stored, the
  // edit stays open, and saving again writes both.
  if (auto saved = cells.update_cell_tags(id, tags); !saved) {
    edit_error_ = fmt::format("Saving failed: {}", saved.error());
    cx.notify();
    return saved;
  }
  ++cell_versions_[id];
  complete_edit_exit(editor, window, cx);
  return {};
}

// Depth counts from 1 along the path: with ids A, B, C and depth 2, a command click opens B.
// Without command the depth is ignored and the last cell opens.
void CellsEditor::open_query_child_as_root(const std::vector<Uuid>& ids, std::size_t depth,
                                           bool command, Window& window, Context<CellsEditor>& cx) {
  if (ids.empty()) return;
  if (command) {
    if (depth == 0 || depth > ids.size()) return;
    const Uuid clicked = ids[depth - 1];
    // Passing only the id makes add_root work out the cell's path from its tree; the plain click
    // below hands over the full path as it stands.
    if (structure_.add_root(*this, clicked, std::nullopt, &window, cx))
      editor_log()->info("Cmd+Click breadcrumb: opened cell {} as new root from Query child",
                         clicked.to_string());
    return;
  }
  PathIdentifier full{ids};
  if (auto added = structure_.add_root(*this, std::nullopt, full, &window, cx))
    editor_log()->info("Added new root from Query child breadcrumb: {}", added->to_debug_string());
}

}  // namespace ulvane::ui::cells_editor
