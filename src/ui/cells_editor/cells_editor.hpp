#pragma once
// The cells editor: one entity that shows the trees of its root cells as a flat list of rows
// with one selected path, and turns the vim-like key commands into movement, navigation,
// expansion, editing and structural changes (create, move, indent, detach, delete, copy and
// paste). Its roots live in a model entity of their own, which two editors may share.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/app.hpp"
#include "kit/focus.hpp"
#include "kit/image.hpp"
#include "kit/list.hpp"
#include "kit/menu.hpp"
#include "kit/window.hpp"
#include "src/app/state/services.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/ui/cells_editor/cell_editor.hpp"
#include "src/ui/cells_editor/cell_rows.hpp"
#include "src/ui/cells_editor/editing.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"
#include "src/ui/cells_editor/markdown_cell.hpp"
#include "src/ui/cells_editor/navigation.hpp"
#include "src/ui/cells_editor/overlays.hpp"
#include "src/ui/cells_editor/query_cell_editor.hpp"
#include "src/ui/cells_editor/roots.hpp"
#include "src/ui/cells_editor/row_menu.hpp"
#include "src/ui/cells_editor/selection.hpp"
#include "src/ui/cells_editor/structure.hpp"
#include "src/ui/cells_editor/task_commands.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::completions {
class CombinedCompletionProvider;
}

namespace ulvane::ui::cells_editor {


// The editor's one event: a root was cut out of this editor, or a cell (any cell, a root or
// one below it) was deleted.
struct CellsEditorEvent {
  enum class Kind : std::uint8_t { RootDetached = 0, CellDeleted = 1 };
  Kind kind;
  Uuid id;
};

// The key context of the editor's root: its mode.
std::string_view cells_editor_key_context(bool editing, bool search_active,
                                          bool search_input_focused, bool task_overview_open);

// Walks over the cells the client cell manager has, or loads.
class ManagerNodes : public NodeSource {
 public:
  explicit ManagerNodes(backend::CellManager& manager) : manager_(manager) {}
  std::optional<CellHandle> node(const Uuid& id) override { return manager_.get_cell(id); }
  bool arriving(const Uuid& id) const override { return manager_.arriving(id); }

 private:
  backend::CellManager& manager_;
};

// The application's cell manager, which every part of the editor reads and writes through.
backend::CellManager& manager(kit::App& app);

// The cell an edit of `node` writes: a reference's or an embed's target, else the cell itself.
Uuid written_cell_id(const backend::CellHandle& node, const Uuid& id);

// The blob id text of an image cell, or of the image cell a reference or embed shows; none
// for any other cell.
std::optional<std::string> image_blob_text(const backend::Cell& cell);

class CellsEditor {
 public:
  static CellsEditor create(kit::Entity<CellsEditorModel> model, kit::FocusHandle focus,
                            kit::Context<CellsEditor>& cx);
  static CellsEditor new_with_page(const std::vector<Uuid>& root_ids, std::optional<Uuid> page_id,
                                   kit::Context<CellsEditor>& cx);

  kit::Element render(kit::Window& window, kit::Context<CellsEditor>& cx);

  // The parts, each owning one concern and its state.
  const Selection& selection() const { return selection_; }
  Selection& selection() { return selection_; }
  const Navigation& navigation() const { return navigation_; }
  Navigation& navigation() { return navigation_; }
  const Editing& editing() const { return editing_; }
  Editing& editing() { return editing_; }
  // New cells, moves, indents, cuts, the roots and their stored order.
  const Structure& structure() const { return structure_; }
  Structure& structure() { return structure_; }

  // State, read by owners and tests.
  const kit::Entity<CellsEditorModel>& model() const { return model_; }
  std::vector<Uuid> visible_cell_ids() const;
  const kit::FocusHandle& focus_handle() const { return focus_handle_; }
  const std::shared_ptr<kit::ListState>& list_state() const { return list_state_; }
  std::string_view key_context(const kit::Window& window) const;
  // The rows and everything drawn from them.
  const CellRows& rows() const { return rows_; }
  CellRows& rows() { return rows_; }
  // Copy, paste, deletion with confirmation, and the windows the selected cell goes to.
  const EditorClipboard& clipboard() const { return clipboard_; }
  EditorClipboard& clipboard() { return clipboard_; }
  // The search bar, the popovers and pickers over the rows, and the modes they set.
  const Overlays& overlays() const { return overlays_; }
  Overlays& overlays() { return overlays_; }
  // Marks, task status and the task overview.
  const TaskCommands& task_commands() const { return task_commands_; }
  TaskCommands& task_commands() { return task_commands_; }
  // The local database file of the unread marks: the one set, else the configured one.
  std::optional<std::filesystem::path> database_path() const;
  // Gives the editor the keyboard (nothing without a window).
  void focus_self(kit::Window* window);

  // The local database file for unread marks; defaults to the configured one.
  void set_database_path(std::filesystem::path path) { database_path_ = std::move(path); }
  // Handed to every cell editor this editor opens; its cell-link part also takes the
  // selection that "show completions" turns into the query.
  void set_completion_provider(std::shared_ptr<completions::CombinedCompletionProvider> p) {
    completion_provider_ = std::move(p);
  }
  const std::shared_ptr<completions::CombinedCompletionProvider>& completion_provider() const {
    return completion_provider_;
  }

  // Roots.
  std::vector<Uuid> get_roots(kit::App& app) const;
  std::vector<PathIdentifier> get_root_paths(kit::App& app) const;
  bool is_root_path(kit::App& app, const PathIdentifier& path) const;
  // A search panel (set by its host) or a confirmation is open over the editor.
  bool is_modal() const { return overlays_.host_modal() || clipboard_.confirm_dialog_open(); }

  // --- Query cells ---
  // The cell node of an id from the cell manager, loaded on a cache miss.
  std::optional<backend::CellHandle> get_rc_cell(const Uuid& id, kit::App& app) const;
  // A click on item `depth` (1-based) of a query result's breadcrumb `ids` (the result's path
  // from its tree's root): with the command key the clicked ancestor becomes a root, without
  // it the result itself with its full path.
  void open_query_child_as_root(const std::vector<Uuid>& ids, std::size_t depth, bool command,
                                kit::Window& window, kit::Context<CellsEditor>& cx);

 private:
  CellsEditor() = default;
  // Takes the keyboard back when it went nowhere or stayed on a handle this editor held (a
  // menu or a cell editor just closed), unless a prompt or popover holds it.
  void keep_focus(kit::Window& window, kit::Context<CellsEditor>& cx);
  void attach_listeners(kit::Element& root, kit::Window& window, kit::Context<CellsEditor>& cx);
  void attach_editing_listeners(kit::Element& root, kit::Context<CellsEditor>& cx);

  kit::Entity<CellsEditorModel> model_;
  Selection selection_;
  Navigation navigation_;
  Editing editing_;
  Structure structure_;
  kit::FocusHandle focus_handle_;
  std::shared_ptr<kit::ListState> list_state_;
  CellRows rows_;
  EditorClipboard clipboard_;
  std::shared_ptr<completions::CombinedCompletionProvider> completion_provider_;
  Overlays overlays_;
  TaskCommands task_commands_;
  std::optional<std::filesystem::path> database_path_;
  // The focused handle at the last render that found the focus inside this editor.
  std::optional<kit::FocusHandle> last_window_focus_;
};

}  // namespace ulvane::ui::cells_editor
