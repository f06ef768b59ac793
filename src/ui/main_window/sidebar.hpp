#pragma once
// The main window's sidebar: the tree of folders and pages with its own view state (expanded
// folders, selection, inline rename). It never writes folders or pages itself; it asks the main
// window for each change with a `SidebarEvent` and is refreshed afterwards.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/focus.hpp"
#include "kit/keystroke.hpp"
#include "kit/list.hpp"
#include "kit/menu.hpp"
#include "kit/subscription.hpp"
#include "kit/window.hpp"
#include "src/app/actions/actions.hpp"
#include "src/ui/main_window/sidebar_tree.hpp"

namespace ulvane::ui::main_window::sidebar {

ULVANE_NAMED_ACTION(NewPage, "sidebar::NewPage");
ULVANE_NAMED_ACTION(NewFolder, "sidebar::NewFolder");
ULVANE_NAMED_ACTION(ConfirmRename, "sidebar::ConfirmRename");
// Drops the open rename without renaming anything.
ULVANE_NAMED_ACTION(CancelRename, "sidebar::CancelRename");
// The tree's own keys, bound by `init`.
ULVANE_NAMED_ACTION(SelectNext, "sidebar::SelectNext");
ULVANE_NAMED_ACTION(SelectPrevious, "sidebar::SelectPrevious");
ULVANE_NAMED_ACTION(ToggleSelectedFolder, "sidebar::ToggleSelectedFolder");
// Opens the selected page with the keyboard in it; on a folder, toggles it.
ULVANE_NAMED_ACTION(OpenSelected, "sidebar::OpenSelected");
ULVANE_NAMED_ACTION(CopyPageId, "sidebar::CopyPageId");
ULVANE_NAMED_ACTION(RenameSelected, "sidebar::RenameSelected");

namespace event {
struct OpenPage {
  Uuid id;
  bool operator==(const OpenPage&) const = default;
};
struct OpenPageAndFocus {
  Uuid id;
  bool operator==(const OpenPageAndFocus&) const = default;
};
struct ToggleFolder {
  Uuid id;
  bool operator==(const ToggleFolder&) const = default;
};
struct CreatePage {
  std::optional<Uuid> folder;
  bool operator==(const CreatePage&) const = default;
};
struct CreateFolder {
  std::optional<Uuid> parent;
  bool operator==(const CreateFolder&) const = default;
};
struct DeleteItem {
  SidebarItemKind kind;
  Uuid id;
  bool operator==(const DeleteItem&) const = default;
};
struct RenameItem {
  SidebarItemKind kind;
  Uuid id;
  std::string name;
  bool operator==(const RenameItem&) const = default;
};
struct MoveItem {
  SidebarItemKind kind;
  Uuid id;
  std::optional<Uuid> new_parent;
  bool operator==(const MoveItem&) const = default;
};
}  // namespace event

using SidebarEvent =
    std::variant<event::OpenPage, event::OpenPageAndFocus, event::ToggleFolder, event::CreatePage,
                 event::CreateFolder, event::DeleteItem, event::RenameItem, event::MoveItem>;

struct RenameState {
  kit::Entity<kit::editor::EditorView> editor;
  Uuid id;
  SidebarItemKind kind;
  kit::Subscription focus_out;
};

// What a dragged row carries.
struct DraggedSidebarItem {
  std::string name;
  Uuid id;
  SidebarItemKind kind;
};

// The move a drop stands for, or none when the drop is refused: onto the parent the item has
// already, onto itself, or a folder into its own subtree.
std::optional<event::MoveItem> resolve_row_drop(const std::vector<SidebarItem>& items,
                                                const DraggedSidebarItem& dragged,
                                                const SidebarNode& row);
// A drop on the tree area outside the rows: to the top level.
std::optional<event::MoveItem> resolve_area_drop(const std::vector<SidebarItem>& items,
                                                 const DraggedSidebarItem& dragged);

// The small label that follows the pointer during a drag.
class DragPreview {
 public:
  explicit DragPreview(std::string name) : name_(std::move(name)) {}
  kit::Element render(kit::Window& window, kit::Context<DragPreview>& cx);

 private:
  std::string name_;
};

struct SelectedItem {
  SidebarItemKind kind;
  Uuid id;
  std::string name;
};

// Focuses `handle` after the next frame, once the view that owns it has been drawn.
void focus_once_drawn(kit::Window& window, kit::FocusHandle handle);

// Binds "enter" to "sidebar::ConfirmRename" and "escape", whatever modifiers are held, to
// "sidebar::CancelRename" inside the rename editor, which keeps every other key (letters, space,
// caret movement), and the tree's keys (j, k, space, enter, y, shift-r) while the tree itself has
// the keyboard: not in the rename editor, not in a context menu.
void init(kit::App& app);
void register_sidebar_actions(kit::ActionRegistry& registry);

class FileSidebar {
 public:

  FileSidebar(std::filesystem::path database, kit::Context<FileSidebar>& cx);

  kit::Element render(kit::Window& window, kit::Context<FileSidebar>& cx);

  // Reloads the tree and the counts, then drops expanded ids of folders that are gone.
  void refresh(kit::Context<FileSidebar>& cx);
  // The same with the tree and counts read elsewhere (beside other work of the UI thread).
  void apply(SidebarData data, kit::Context<FileSidebar>& cx);
  void move_sidebar_selection(std::int32_t delta, kit::Context<FileSidebar>& cx);
  void toggle_selected_folder(kit::Context<FileSidebar>& cx);
  void copy_selected_page_id(kit::Context<FileSidebar>& cx);
  void start_rename(const Uuid& id, SidebarItemKind kind, std::string_view text,
                    kit::Window& window, kit::Context<FileSidebar>& cx);
  void confirm_sidebar_rename(kit::Context<FileSidebar>& cx);
  // Drops an open rename without emitting anything.
  void cancel_rename(kit::Context<FileSidebar>& cx);
  // Adds the folder to the expanded set (persisted when it was not there).
  void expand_folder(const Uuid& id, kit::Context<FileSidebar>& cx);
  void select(const Uuid& id, kit::Context<FileSidebar>& cx);
  void persist_expanded_folders() const;
  // Emits `OpenPageAndFocus` for a selected page; toggles a selected folder.
  void open_selected(kit::Context<FileSidebar>& cx);
  // Opens the rename editor on the selected row; false when nothing is selected.
  bool rename_selected(kit::Window& window, kit::Context<FileSidebar>& cx);
  // A left click: selects the row, opens a page or toggles a folder.
  void click_row(const Uuid& id, kit::Window& window, kit::Context<FileSidebar>& cx);
  // A right click on a row (`id`) or on the empty tree area (none): opens its menu at `at`.
  void open_context_menu(const std::optional<Uuid>& id, kit::Point at, kit::Window& window,
                         kit::Context<FileSidebar>& cx);
  // Asks before a row's deletion is requested.
  void confirm_delete(SidebarItemKind kind, const Uuid& id, const std::string& name,
                      kit::Window& window, kit::Context<FileSidebar>& cx);
  struct ContextMenuState {
    kit::Entity<kit::ContextMenu> menu;
    kit::Point position;
    kit::Subscription dismissed;
  };
  const std::optional<ContextMenuState>& context_menu() const { return context_menu_; }

  std::optional<SelectedItem> selected_item() const;
  const std::vector<SidebarItem>& items() const { return items_; }
  // Waits for counts still being read.
  const UnreadCounts& unread_counts() const { return unread_counts_.get(); }
  // What the rows' dots show: the counts once read, the ones before them until then, and none
  // at all before the first counts are read.
  const UnreadCounts* drawn_unread_counts() const;
  const FolderIdSet& expanded_folders() const { return expanded_folders_; }
  const std::optional<Uuid>& selected() const { return selected_; }
  const std::optional<RenameState>& rename() const { return rename_; }
  const kit::FocusHandle& focus_handle() const { return focus_handle_; }
  const std::filesystem::path& database() const { return database_; }

 private:
  kit::Element render_row(const VisibleRow& row, kit::WeakEntity<FileSidebar> weak,
                          kit::App& app) const;
  void redraw_when_counts_read(kit::Context<FileSidebar>& cx);

  std::filesystem::path database_;
  std::vector<SidebarItem> items_;
  kit::FocusHandle focus_handle_ = kit::FocusHandle::create();
  std::optional<RenameState> rename_;
  FolderIdSet expanded_folders_;
  PendingRead<UnreadCounts> unread_counts_;
  std::optional<PendingRead<UnreadCounts>> earlier_counts_;  // read, shown while these are not
  std::vector<PendingRead<UnreadCounts>> superseded_counts_;
  bool redraw_on_counts_ = false;  // the counts' arrival redraws the sidebar
  std::optional<Uuid> selected_;
  std::optional<ContextMenuState> context_menu_;
  std::optional<Uuid> reveal_;  // a row the next render scrolls into view
  // The rows drawn by the last render, and the list that shows them.
  std::vector<VisibleRow> rows_;
  std::shared_ptr<kit::ListState> list_state_ =
      std::make_shared<kit::ListState>(0, kit::ListAlignment::Top, 240.f);
};

}  // namespace ulvane::ui::main_window::sidebar
