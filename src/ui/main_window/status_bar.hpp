#pragma once
// The main window's status bar: facts about the cell selected in whichever of the window's
// cells editors the user is in, fetched from the server's statistics once per selection.

#include <optional>

#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/theme.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/status_bar/status_bar_info.hpp"

namespace ulvane::ui::main_window {

class MainWindow;

using status_bar::StatusBarInfo;

// Which cell the bar describes and which fetch is outstanding.
class StatusBarSelection {
 public:
  // Called on each render with the selected cell; true when a fetch for it must be scheduled.
  bool on_render(const std::optional<base::Uuid>& selected);
  // A scheduled fetch is still wanted only while its cell is the pending one.
  bool wants(const base::Uuid& id) const { return pending_ == id; }
  void loaded(const base::Uuid& id, StatusBarInfo info);

  const StatusBarInfo& info() const { return info_; }
  const std::optional<base::Uuid>& loaded_cell_id() const { return loaded_; }

 private:
  StatusBarInfo info_;
  std::optional<base::Uuid> loaded_;
  std::optional<base::Uuid> pending_;
};

class EditorStatusBar {
 public:
  EditorStatusBar(kit::WeakEntity<MainWindow> main_window, kit::Context<EditorStatusBar>& cx);
  kit::Element render(kit::Window& window, kit::Context<EditorStatusBar>& cx);
  const StatusBarSelection& selection() const { return selection_; }

 private:
  struct Watched {
    std::optional<kit::EntityId> id;
    kit::Subscription observation;
  };
  void watch(Watched& slot, const std::optional<kit::Entity<cells_editor::CellsEditor>>& editor,
             kit::Context<EditorStatusBar>& cx);

  kit::WeakEntity<MainWindow> main_window_;
  kit::Subscription main_window_observation_;
  bool observing_main_window_ = false;
  Watched watched_[3];
  StatusBarSelection selection_;
  kit::Task fetch_;  // the fetch of the pending cell
};

}  // namespace ulvane::ui::main_window
