#pragma once
// Opens the cell a cell URL names: in the main window's reference pane when the main window is
// the active window, otherwise in the focus window (opened when there is none).

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace ulvane::app::url_handler {

// What the handler needs of the cell cache and the windows; the real windows plug in here.
class UrlTargets {
 public:
  virtual ~UrlTargets() = default;

  virtual bool cell_exists(const base::Uuid& id) = 0;
  virtual bool main_window_is_active() = 0;
  virtual base::Result<void> open_in_reference_pane(const base::Uuid& id) = 0;

  virtual bool has_focus_window() = 0;
  virtual bool has_focus_view() = 0;  // the focus window's view is still alive
  virtual base::Result<void> open_focus_window() = 0;
  virtual base::Result<void> add_cell_to_focus_window(const base::Uuid& id,
                                                      bool bring_to_front) = 0;
  // Pushes the editor's jump history, then jumps to the cell, and brings the window to the
  // front so that the cell is seen.
  virtual base::Result<void> jump_in_focus_window(const base::Uuid& id) = 0;
};

base::Result<void> handle_cell_url(std::string_view url, UrlTargets& targets);

// handle_cell_url with its failure logged; nothing reaches the user.
void process_url(const std::string& url, UrlTargets& targets);

}  // namespace ulvane::app::url_handler
