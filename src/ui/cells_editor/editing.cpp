// Editing a cell in place: entering and leaving edit mode, and the split and merge that start
// inside the cell's text editor.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/editing.hpp"

#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/completions/combined_completion.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

// The text is a copy taken before the merge; its length later gives the cursor position at the
// seam.
struct MergeTarget {
  // Differs from the previous sibling's own id when that sibling is a reference or an embed.
  Uuid id;
  std::string text;
};

// The cell a merge writes into: the previous sibling, or its target when it is a reference
// or an embed; only Markdown and plain-text cells take merged text.
base::Result<MergeTarget> merge_target(const backend::CellHandle& previous) {
  auto cell = previous->lock();
  backend::CellHandle resolved = cell->target();
  const backend::Cell& target = resolved ? *resolved->lock() : *cell;
  const auto* content = std::get_if<backend::Cell::ContentData>(&target.data);
  if (!content || content->content_type == api::ContentType::Image)
    return base::fail(base::ErrorKind::conflict, "cell {} holds no text to merge into",
                      target.id.to_string());
  return MergeTarget{target.id, content->content};
}

}  // namespace

// Resolves one step: a cell with a target stores its text there, so saves and version counts must
// use the target's id. A cell without one is written itself.
Uuid written_cell_id(const backend::CellHandle& node, const Uuid& id) {
  auto cell = node->lock();
  if (auto target = cell->target()) return target->lock()->id;
  return id;
}

// For a nested cell only the last id of the path changes: P, A with the new cell B becomes P, B.
// For a root, the new cell must also be added to the editor's roots, or no row would show it.
PathIdentifier Editing::show_after_edited(CellsEditor& editor, const PathIdentifier& path,
                                          const Uuid& new_id, bool is_root,
                                          Context<CellsEditor>& cx) {
  if (!is_root) {
    PathIdentifier shown = path;
    shown.path.back() = new_id;
    return shown;
  }
  // An edited root at position 2 puts the new one at 3. If the edited root is not found, the
  // largest possible index is passed instead.
  auto at = cx.app().read(editor.model()).position_of(path.path.back());
  editor.structure().add_new_root(editor, new_id,
                                  at ? *at + 1 : std::numeric_limits<std::size_t>::max(), cx);
  editor.structure().announce_root_order(cx);
  return PathIdentifier::root(new_id);
}

// Needs both flags as well as the stored path. opened_path, in contrast, returns the stored path
// whatever the flags say.
std::optional<PathIdentifier> Editing::editing_path() const {
  if (active_ && path_editing_) return editing_path_;
  return std::nullopt;
}

// Moving to the path already being edited returns true without saving, and the open editor is left
// alone.
bool Editing::leave_edit_before_moving(CellsEditor& editor,
                                       const std::optional<PathIdentifier>& next, Window* window,
                                       Context<CellsEditor>& cx) {
  // Edit mode without an edited path holds no text.
  if (!active_ || !editing_path_ || (next && next == editing_path_)) return true;
  // On failure save_and_exit_edit_in leaves the editor open, so false tells the caller not to move
  // the selection away from unsaved text.
  if (auto saved = save_and_exit_edit_in(editor, window, cx); !saved) {
    editor_log()->error("Staying in the edited cell, its text could not be saved: {}",
                        saved.error());
    return false;
  }
  return true;
}

namespace {

std::string displayed_content(const Uuid& id, kit::App& app) {
  if (auto node = manager(app).get_cell(id)) return (*node)->lock()->content();
  editor_log()->warn("Cell {} is not in the cache", id.to_string());
  return {};
}

}  // namespace

base::Result<void> Editing::start_editing_by_path(CellsEditor& editor, const PathIdentifier& path,
                                                  Window& window, Context<CellsEditor>& cx) {
  if (path.path.empty()) return base::fail(base::ErrorKind::invalid, "the path holds no cell");
  // Starting again on the same path changes nothing, which keeps the typed text and the editor in
  // place.
  if (active_ && editing_path_ == path) return {};
  // Another cell's open text is saved first, so it never ends up in this one.
  if (!leave_edit_before_moving(editor, path, &window, cx))
    return base::fail(base::ErrorKind::conflict, "the cell being edited could not be saved");
  const Uuid id = path.path.back();
  auto node = manager(cx.app()).get_cell(id);
  if (!node)
    return base::fail(base::ErrorKind::not_found, "cell {} is not in the cache", id.to_string());
  bool is_image = false;
  bool is_query = false;
  {
    auto cell = (*node)->lock();
    is_query = cell->is_query();
    backend::CellHandle target = cell->target();
    const backend::Cell& shown = target ? *target->lock() : *cell;
    const auto* content = std::get_if<backend::Cell::ContentData>(&shown.data);
    is_image = content && content->content_type == api::ContentType::Image;
  }
  // The lookup above comes first, so a cell missing from the cache returns an error before any of
  // the edit state below is set.
  editor.selection().expand_ancestors(path);
  active_ = true;
  editing_path_ = path;
  editor.selection().select(path);
  path_editing_ = true;
  if (is_query) {
    editor_log()->info("⌨️ [start_editing] is query cell, using QueryCellEditor");
    return start_editing_query_cell(editor, id, window, cx);
  }
  if (is_image) {
    // With edit mode on and no text or query editor, save_and_exit_edit_in recognises an image and
    // leaves without writing.
    cell_editor_.reset();
    return {};
  }
  std::string text = displayed_content(id, cx.app());
  auto cell_editor = cx.app().new_entity<CellEditor>(
      [&](Context<CellEditor>& ecx) { return CellEditor::create(text, ecx); });
  if (editor.completion_provider())
    cx.app().read(cell_editor).set_completion_provider(editor.completion_provider(), cx.app());
  cx.app().read(cell_editor).focus(window, cx.app());
  // Taken out as it is read, so a position left by a merge applies to one text editor only and
  // later edits do not inherit it.
  if (auto at = std::exchange(pending_cursor_position_, std::nullopt)) {
    cx.app().update(cell_editor, [&](CellEditor& e, Context<CellEditor>& ecx) {
      e.set_cursor_position(*at, ecx);
    });
  }
  // Stored only once the editor has its completion provider, focus and cursor.
  cell_editor_ = std::move(cell_editor);
  return {};
}

// Drops the edit state without saving. The error, the pending path and the pending cursor are left
// to the callers: a split and a merge set the pending path for the next edit right after this.
void Editing::leave_edit_mode() {
  active_ = false;
  editing_path_.reset();
  path_editing_ = false;
  cell_editor_.reset();
  query_editor_.reset();
}

// The common end of an edit that succeeded or had nothing to write. Without a window the focus
// cannot move now, so the flag is kept until take_refocus collects it.
void Editing::complete_edit_exit(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  leave_edit_mode();
  edit_error_.reset();
  if (window)
    editor.focus_self(window);
  else
    refocus_after_edit_ = true;
  cx.notify();
}

base::Result<void> Editing::save_and_exit_edit(CellsEditor& editor, Window& window,
                                               Context<CellsEditor>& cx) {
  return save_and_exit_edit_in(editor, &window, cx);
}

// Succeeds at once when no edit is active, so callers need not check. Otherwise the kind of open
// editor decides: a query is saved by save_query_cell, an image just closes, and text is written
// to the cell that holds it.
base::Result<void> Editing::save_and_exit_edit_in(CellsEditor& editor, Window* window,
                                                  Context<CellsEditor>& cx) {
  if (!active_) return {};
  auto path = editing_path();
  if (!path || path->path.empty())
    return base::fail(base::ErrorKind::invalid, "no cell is being edited");
  const Uuid id = path->path.back();
  if (query_editor_) return save_query_cell(editor, id, window, cx);
  if (!cell_editor_) {  // an image: nothing to write
    complete_edit_exit(editor, window, cx);
    return {};
  }
  // Read while the editor still exists, since complete_edit_exit releases it.
  std::string text = cx.app().read(*cell_editor_).content(cx.app());
  auto node = manager(cx.app()).get_cell(id);
  if (!node)
    return base::fail(base::ErrorKind::not_found, "edited cell {} is not in the cache",
                      id.to_string());
  const Uuid target = written_cell_id(*node, id);
  if (auto saved = manager(cx.app()).update_cell_content(target, std::move(text)); !saved) {
    // The editor stays open with the text, so nothing typed is lost.
    edit_error_ = fmt::format("Saving failed: {}", saved.error());
    cx.notify();
    return saved;
  }
  // Counted for the cell that was written, and only after the store accepted the text, so a failed
  // save does not look like a change.
  ++cell_versions_[target];
  complete_edit_exit(editor, window, cx);
  editor.rows().note_keyed_change(cx.app());
  return {};
}

// Works in an order that can be undone: create the second half, shorten the first, and only then
// leave edit mode. A failure on the way goes through keep_whole_text and the edit stays open.
void Editing::store_split(CellsEditor& editor, const CellSplitEvent& split,
                          Context<CellsEditor>& cx) {
  auto path = editing_path();
  if (!path || path->path.empty()) {
    editor_log()->warn("No editing path found for split operation");
    return;
  }
  const Uuid id = path->path.back();
  auto& cells = manager(cx.app());
  // Puts the two halves back together in the open editor with the cursor at the seam. For "foo"
  // and "bar" the text is "foobar" and the cursor is at 3.
  auto keep_whole_text = [&](std::string message) {
    editor_log()->error("Split failed: {}", message);
    if (cell_editor_) {
      cx.app().update(*cell_editor_, [&](CellEditor& e, Context<CellEditor>& ecx) {
        e.set_content(split.before + split.after, ecx);
        e.set_cursor_position(split.before.size(), ecx);
      });
    }
    edit_error_ = fmt::format("Splitting failed: {}", message);
    cx.notify();
  };
  auto node = cells.get_cell(id);
  if (!node) return keep_whole_text(fmt::format("cell {} is not in the cache", id.to_string()));
  const Uuid written = written_cell_id(*node, id);
  // Determined before show_after_edited changes the list of roots.
  const bool is_root = cx.app().read(editor.model()).is_root_path(*path);
  const Structure::InsertionPosition place =
      Structure::position_after_edited(*node, id, is_root, cx.app());

  // The new cell first: if it cannot be made, no text has moved yet.
  auto created = cells.create_cell(backend::NewCellKind::markdown(split.after), place.parent,
                                   place.previous_sibling);
  if (!created) return keep_whole_text(created.error());
  const Uuid new_id = (*created)->lock()->id;
  // If the first half cannot be shortened, the stored cell still has its earlier text, so the new
  // half is deleted again to avoid holding that part twice. A failed removal is only logged.
  if (auto saved = cells.update_cell_content(written, split.before); !saved) {
    if (auto undone = cells.delete_cell(new_id); !undone)
      editor_log()->error("Could not remove the new half {}: {}", new_id.to_string(),
                          undone.error());
    return keep_whole_text(saved.error());
  }
  ++cell_versions_[written];

  edit_error_.reset();
  // Used instead of complete_edit_exit because editing goes on in the new cell, so the focus does
  // not return to the cells editor. `path` is a copy and survives the reset of the stored path.
  leave_edit_mode();
  PathIdentifier new_path = show_after_edited(editor, *path, new_id, is_root, cx);
  editor.selection().select(new_path);
  // The next render takes this path and opens the new cell for editing.
  pending_edit_path_ = new_path;
  cx.notify();
}

// Appends the edited text to the previous sibling and detaches the edited cell. The conditions are
// checked before anything is written, so a refusal leaves both cells and the open editor
// unchanged.
void Editing::merge_with_previous(CellsEditor& editor, const std::string& current_text,
                                  Context<CellsEditor>& cx) {
  auto path = editing_path();
  if (!path || path->path.empty()) {
    editor_log()->warn("No editing path found for merge operation");
    return;
  }
  const Uuid id = path->path.back();
  auto& cells = manager(cx.app());
  auto node = cells.get_cell(id);
  if (!node) {
    editor_log()->warn("Cannot find current cell for merge operation");
    return;
  }
  // The first cell among its siblings has none, and the merge then ends with only a log entry.
  std::optional<Uuid> previous_id = (*node)->lock()->previous_sibling_id;
  if (!previous_id) {
    editor_log()->warn("No previous sibling found - cannot merge");
    return;
  }
  // Its children would leave the tree with it; the store knows them, the cache may not.
  auto has_children = [&]() -> base::Result<bool> {
    {
      // Embeds, queries and cells with cached children are answered from the cache. For others an
      // empty cache proves nothing, so the store is asked once this block has released the lock.
      auto cell = (*node)->lock();
      if (cell->is_embed() || cell->is_query() || !cell->get_children().empty())
        return !cell->get_children().empty();
    }
    const api::ApiClient* client = cells.api_client();
    // Without a client the question stays open and counts as a failure, so the merge is refused
    // rather than risk losing children.
    if (!client) return api::no_api_client();
    auto kids = client->find_children(id);
    if (!kids) return std::move(kids).take_error();
    return !kids->empty();
  }();
  if (!has_children) {
    edit_error_ = fmt::format("Merging failed: {}", has_children.error());
    cx.notify();
    return;
  }
  if (*has_children) {
    editor_log()->warn("Cell {} has children - not merging it away", id.to_string());
    edit_error_ = "A cell with children cannot be merged into the one before";
    cx.notify();
    return;
  }
  auto previous = cells.get_cell(*previous_id);
  if (!previous) {
    editor_log()->warn("Cannot find previous sibling cell");
    return;
  }
  auto target = merge_target(*previous);
  if (!target) {
    editor_log()->warn("Not merging: {}", target.error());
    edit_error_ = "Only a text cell can take merged text";
    cx.notify();
    return;
  }
  // Uses the text passed in, which may be newer than what is stored for the edited cell.
  const std::string merged = target->text + current_text;
  if (auto saved = cells.update_cell_content(target->id, merged); !saved) {
    editor_log()->error("Failed to update merged content: {}", saved.error());
    edit_error_ = fmt::format("Merging failed: {}", saved.error());
    cx.notify();
    return;
  }
  // Detached only after the merged text is stored. If this step fails, the text exists in both
  // cells, whereas the reverse order could leave it in neither.
  if (auto detached = cells.detach_cell(id); !detached) {
    editor_log()->error("Failed to detach current cell: {}", detached.error());
    edit_error_ = fmt::format("Merging failed: {}", detached.error());
    cx.notify();
    return;
  }
  ++cell_versions_[target->id];
  leave_edit_mode();
  edit_error_.reset();
  // Its text lives on in the previous cell: a root showing it would show the text twice.
  if (cx.app().read(editor.model()).has_root(id)) {
    // Has an effect on the model only for a root; a nested cell is not in the list of roots.
    editor.structure().remove_root_cell(editor, id, cx);
    cx.emit(CellsEditorEvent{CellsEditorEvent::Kind::RootDetached, id});
  }
  // The row to select is the previous sibling's own, even when the text went to that sibling's
  // target. For P, B with previous sibling A it is P, A; for a root B it is A alone.
  auto parent = path->parent();
  PathIdentifier previous_path =
      parent ? parent->child_of(*previous_id) : PathIdentifier::root(*previous_id);
  editor.selection().select(previous_path);
  pending_edit_path_ = previous_path;
  // The length of the old text in bytes is where the appended part begins. Merging "world" into
  // "Hello " gives "Hello world" with the cursor at 6, and start_editing_by_path applies it when
  // the pending path opens.
  pending_cursor_position_ = target->text.size();
  cx.notify();
}

}  // namespace ulvane::ui::cells_editor
