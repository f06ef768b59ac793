#pragma once
// What a cells editor shows over its rows and the modes they put it in: the in-page search bar
// and whether a search is on, the cell information popover and the path it shows, the
// dependency picker, and the flags a host sets while its own panel is over the editor. The
// modules that make these panels open and close them here.

#include <optional>
#include <utility>

#include "kit/app.hpp"
#include "kit/focus.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::search_bar {
class CellsSearchBar;
}
namespace ulvane::ui::cell_info {
class CellInfoPopover;
}
namespace ulvane::ui::dependency_picker {
class DependencyPicker;
}

namespace ulvane::ui::cells_editor {

class Overlays {
 public:
  using SearchBar = kit::Entity<search_bar::CellsSearchBar>;
  using CellInfo = kit::Entity<cell_info::CellInfoPopover>;
  using DependencyPicker = kit::Entity<dependency_picker::DependencyPicker>;

  // --- The in-page search bar, made on first use and kept after it is dismissed ---
  const std::optional<SearchBar>& search_bar() const { return search_bar_; }
  // Keeps the bar made for this editor, what follows its dismissal, and its input's focus
  // (which makes the keys those of a focused search).
  void keep_search_bar(SearchBar bar, kit::Subscription dismissed, kit::FocusHandle input) {
    search_bar_ = std::move(bar);
    search_dismissed_ = std::move(dismissed);
    search_input_focus_ = std::move(input);
  }
  // The bar's input has the window's keyboard focus.
  bool search_input_focused(const kit::Window& window) const {
    return search_input_focus_ && search_input_focus_->contains_focused(window);
  }
  // A search is on: the bar shows over the rows and "n"/"N" step through its matches.
  bool search_active() const { return search_active_; }
  void start_search() { search_active_ = true; }
  void end_search() { search_active_ = false; }

  // --- The cell information popover ---
  const std::optional<CellInfo>& cell_info() const { return cell_info_; }
  const std::optional<PathIdentifier>& cell_info_path() const { return cell_info_path_; }
  // Shows the popover made for `path` in place of any other.
  void show_cell_info(PathIdentifier path, CellInfo popover) {
    cell_info_path_ = std::move(path);
    cell_info_ = std::move(popover);
  }
  // False when none was open.
  bool close_cell_info() {
    if (!cell_info_) return false;
    cell_info_.reset();
    cell_info_path_.reset();
    return true;
  }

  // --- The dependency picker ---
  const std::optional<DependencyPicker>& dependency_picker() const { return dependency_picker_; }
  void show_dependency_picker(DependencyPicker picker, kit::Subscription dismissed) {
    dependency_picker_ = std::move(picker);
    dependency_dismissed_ = std::move(dismissed);
  }
  // Run by the picker's own dismissal: what follows the dismissal stays until the next picker.
  void close_dependency_picker() { dependency_picker_.reset(); }

  // --- A host's panel over the editor ---
  // A search panel of the host is open over the editor (see CellsEditor::is_modal).
  bool host_modal() const { return host_modal_; }
  void set_host_modal(bool modal) { host_modal_ = modal; }
  // While set (a search over the editor has the keyboard focus), rendering never pulls the
  // focus back into the editor.
  bool suppress_auto_focus() const { return suppress_auto_focus_; }
  void set_suppress_auto_focus(bool suppress) { suppress_auto_focus_ = suppress; }

 private:
  std::optional<SearchBar> search_bar_;
  kit::Subscription search_dismissed_;
  std::optional<kit::FocusHandle> search_input_focus_;
  bool search_active_ = false;
  std::optional<CellInfo> cell_info_;
  std::optional<PathIdentifier> cell_info_path_;
  std::optional<DependencyPicker> dependency_picker_;
  kit::Subscription dependency_dismissed_;
  bool host_modal_ = false;
  bool suppress_auto_focus_ = false;
};

}  // namespace ulvane::ui::cells_editor
