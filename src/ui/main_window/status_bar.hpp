#pragma once
// The main window's status bar: facts about the cell selected in whichever of the window's
// cells editors the user is in, fetched from the server's statistics once per selection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/theme.hpp"
#include "src/api/records.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::main_window {

class MainWindow;

struct StatusBarInfo {
  std::optional<std::string> created_text;
  std::optional<std::string> updated_text;
  std::optional<std::string> subtree_updated_text;
  std::optional<std::string> creator;
  std::uint64_t tree_text_chars = 0;
  std::uint64_t children_count = 0;
  std::uint64_t todo_count = 0;
  std::uint64_t in_progress_count = 0;
  std::uint64_t delay_count = 0;
  std::uint64_t done_count = 0;
  std::uint64_t cancelled_count = 0;
  std::uint64_t hidden_count = 0;
  std::optional<base::Uuid> cell_id;
  bool self_has_task = false;
  friend bool operator==(const StatusBarInfo&, const StatusBarInfo&) = default;
};

// The statistics worded for the bar, times as "absolute (relative)" against `now`.
StatusBarInfo status_bar_info_from(const api::CellStatsResponse& stats, const base::Uuid& id,
                                   base::Timestamp now);
// Blocks on the cell manager's API client; the empty record (logged) on any failure.
StatusBarInfo fetch_status_bar_info(const base::Uuid& id, kit::App& app);

// One shown item: a single text, or the task group's entries spaced apart.
struct StatusBarEntry {
  std::string text;
  enum class Colour : std::uint8_t { Muted, Success, Warning, Modified, Default, Error, Disabled };
  Colour colour = Colour::Muted;
  friend bool operator==(const StatusBarEntry&, const StatusBarEntry&) = default;
};
using StatusBarItem = std::vector<StatusBarEntry>;

// The items left to right; a lone "—" when there is nothing to show.
std::vector<StatusBarItem> status_bar_items(const StatusBarInfo& info);
// The row as plain text: items joined by " · ", a group's entries by spaces.
std::string status_bar_text(const StatusBarInfo& info);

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
  const std::optional<base::Uuid>& pending_cell_id() const { return pending_; }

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
};

}  // namespace ulvane::ui::main_window
