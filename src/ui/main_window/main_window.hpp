#pragma once
// The main window's root view: the sidebar, the editors of the pages opened in it, the page
// title with its inline rename and the status bar. Pages and folders are read and written in
// the local database file directly (src/backend/local_db); the sidebar asks for each change and
// is refreshed after it.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/window.hpp"
#include "src/app/state/services.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/main_window/docks.hpp"
#include "src/ui/main_window/sidebar.hpp"
#include "src/ui/search_panel/search_panel.hpp"

namespace ulvane::ui::main_window {

using base::Uuid;
using cells_editor::CellsEditor;
using sidebar::FileSidebar;
using sidebar::SidebarEvent;
using sidebar::SidebarItemKind;

class EditorStatusBar;

struct ConfirmTitleRename : kit::ActionOf<ConfirmTitleRename> {
  static constexpr std::string_view action_name = "main_window::ConfirmTitleRename";
};
// Drops the title editor without renaming the page.
struct CancelTitleRename : kit::ActionOf<CancelTitleRename> {
  static constexpr std::string_view action_name = "main_window::CancelTitleRename";
};

using backend::local_db::kCurrentPageKey;

struct PendingSidebarRename {
  SidebarItemKind kind;
  Uuid id;
  std::string text;
};

struct TitleEditor {
  kit::Entity<kit::editor::EditorView> editor;
  kit::Subscription focus_out;
};

// Binds "enter" to "main_window::ConfirmTitleRename" and "escape" to
// "main_window::CancelTitleRename" in the title editor; it keeps every other key.
void init(kit::App& app);

class MainWindow {
 public:
  // `database` is the local file; the configured one when none is given.
  MainWindow(std::optional<std::filesystem::path> database, kit::Window& window,
             kit::Context<MainWindow>& cx);

  kit::Element render(kit::Window& window, kit::Context<MainWindow>& cx);

  const kit::Entity<FileSidebar>& sidebar() const { return sidebar_; }
  const kit::Entity<EditorStatusBar>& status_bar() const { return status_bar_; }
  const std::unordered_map<Uuid, kit::Entity<CellsEditor>>& page_editors() const {
    return page_editors_;
  }
  const std::optional<Uuid>& current_page() const { return current_page_; }
  const std::optional<std::string>& current_page_title() const { return current_page_title_; }
  const std::optional<PendingSidebarRename>& pending_sidebar_rename() const {
    return pending_sidebar_rename_;
  }
  const std::optional<TitleEditor>& title_editor() const { return title_editor_; }
  std::optional<kit::Entity<CellsEditor>> current_page_editor() const;
  const std::optional<kit::Entity<CellsEditor>>& focus_panel_editor() const {
    return focus_panel_editor_;
  }
  const std::optional<kit::Entity<CellsEditor>>& reference_editor() const {
    return reference_editor_;
  }
  const kit::Entity<LeftDockPane>& left_dock() const { return left_dock_; }
  const kit::Entity<RightDockPane>& right_dock() const { return right_dock_; }
  LeftDockTab left_dock_tab() const { return left_dock_tab_; }
  // True when the tab changed; the caller re-renders the dock.
  bool set_left_dock_tab(LeftDockTab tab) { return std::exchange(left_dock_tab_, tab) != tab; }
  bool dock_resize_active() const { return dock_resize_active_; }
  const std::optional<float>& resize_center_width() const { return resize_center_width_; }
  const std::optional<kit::Entity<search_panel::SearchPanel>>& search_panel() const {
    return search_panel_;
  }
  const std::filesystem::path& database() const { return database_; }

  // The title shown above the page: its name, "Untitled" when it has none.
  std::string title_label() const;
  void start_title_rename(kit::Window& window, kit::Context<MainWindow>& cx);
  void cancel_title_rename(kit::Context<MainWindow>& cx);

  // The reference pane: the cell becomes its first root, selected and focused, and the left
  // dock turns to it. The window is not shown or activated.
  void open_in_reference_pane(const Uuid& id, kit::Window& window, kit::Context<MainWindow>& cx);

  // The focus panel: made over the focus roots the first time, refreshed from them after.
  void update_focus_panel(std::shared_ptr<app::state::FocusRootsModel> roots, kit::Window& window,
                          kit::Context<MainWindow>& cx);
  // Selects the root with this id, when the panel has one; the keyboard focus stays.
  void select_focus_panel_root(const Uuid& id, kit::Window& window, kit::Context<MainWindow>& cx);

  // The search over all cells, hosted under the body while open.
  void open_search_panel_with_text(std::optional<std::string> text, kit::Window& window,
                                   kit::Context<MainWindow>& cx);
  void close_search_panel(kit::Window& window, kit::Context<MainWindow>& cx);

  // A dock drag moved to `x` (window coordinates) over a body row with these bounds.
  void on_dock_drag_move(bool left, float x, const kit::Bounds& body, kit::Context<MainWindow>& cx);
  void finish_dock_resize(kit::Context<MainWindow>& cx);

 private:
  friend void handle_sidebar_operation(MainWindow&, const SidebarEvent&, kit::Window&,
                                       kit::Context<MainWindow>&);
  friend void rename_sidebar_item(MainWindow&, const Uuid&, SidebarItemKind, const std::string&,
                                  kit::Context<MainWindow>&);
  friend void confirm_title_rename(MainWindow&, kit::Context<MainWindow>&);
  friend void open_page(MainWindow&, const Uuid&, kit::Context<MainWindow>&, bool);
  void refresh_sidebar(kit::Context<MainWindow>& cx);
  void handle_search_panel_event(const search_panel::SearchPanelEvent& event, kit::Window& window,
                                 kit::Context<MainWindow>& cx);
  // Pulls the focus roots into the panel's own model, keeping the selection where it can.
  void sync_focus_panel_roots(kit::Context<MainWindow>& cx);
  // Closes the open page when the refreshed tree no longer holds it.
  void close_page_if_gone(kit::Context<MainWindow>& cx);

  std::filesystem::path database_;
  // The window's own focus: the window-level actions reach the root from here when nothing
  // inside holds the focus.
  kit::FocusHandle focus_handle_ = kit::FocusHandle::create();
  bool rendered_ = false;
  kit::Entity<FileSidebar> sidebar_;
  kit::Entity<EditorStatusBar> status_bar_;
  std::unordered_map<Uuid, kit::Entity<CellsEditor>> page_editors_;
  std::optional<Uuid> current_page_;
  std::optional<std::string> current_page_title_;
  std::optional<PendingSidebarRename> pending_sidebar_rename_;
  std::optional<TitleEditor> title_editor_;
  std::optional<kit::Entity<CellsEditor>> focus_panel_editor_;
  std::optional<kit::Entity<CellsEditor>> reference_editor_;
  std::shared_ptr<app::state::FocusRootsModel> focus_roots_;
  kit::Entity<LeftDockPane> left_dock_;
  kit::Entity<RightDockPane> right_dock_;
  LeftDockTab left_dock_tab_ = LeftDockTab::Explorer;
  bool dock_resize_active_ = false;
  std::optional<float> resize_center_width_;
  std::optional<kit::Entity<search_panel::SearchPanel>> search_panel_;
  kit::Subscription search_panel_subscription_;
  // The page editor kept from taking the focus while the search is open; it may no longer be
  // the current page's when the search closes.
  std::optional<kit::WeakEntity<CellsEditor>> search_suppressed_editor_;
  kit::Subscription sidebar_events_;
};

void handle_sidebar_operation(MainWindow& self, const SidebarEvent& event, kit::Window& window,
                              kit::Context<MainWindow>& cx);
void rename_sidebar_item(MainWindow& self, const Uuid& id, SidebarItemKind kind,
                         const std::string& name, kit::Context<MainWindow>& cx);
void confirm_title_rename(MainWindow& self, kit::Context<MainWindow>& cx);

// Shows the page: its editor (built from the page's roots the first time), its title, and
// remembers it for the next start. `restoring`: the remembered page comes back in a window just
// made, whose sidebar was read an instant ago; neither is read or written again.
void open_page(MainWindow& self, const Uuid& page_id, kit::Context<MainWindow>& cx,
               bool restoring = false);
// Reopens the remembered page in a new window, when it still exists.
void restore_last_page(MainWindow& self, kit::Context<MainWindow>& cx);
// Starts reading the trees of the page restore_last_page will open, so that they load while
// start-up makes the main window. Reads nothing when no page is remembered.
void prefetch_last_page(const std::filesystem::path& database, kit::App& app);

}  // namespace ulvane::ui::main_window
