#pragma once
// What the shell needs of the windows. Each window's own code implements its manager; the
// shell only fixes the order of the calls and what it does with their results. All calls run
// on the main thread, never under the global-state lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/geometry.hpp"
#include "src/backend/path.hpp"

namespace ulvane::app::state {

using backend::PathIdentifier;
using base::Result;
using base::Uuid;

// The roots shown by the focus window and the main window's focus panel.
class FocusRootsModel {
 public:
  virtual ~FocusRootsModel() = default;
  // In their order; roots without a recorded path are left out.
  virtual std::vector<PathIdentifier> root_paths() const = 0;
};

class MainWindowManager {
 public:
  virtual ~MainWindowManager() = default;
  // The window exists; a hidden one counts.
  virtual bool is_open() const = 0;
  // The window is on screen.
  virtual bool is_shown(kit::App& app) const = 0;
  virtual Result<void> open_or_focus_window(kit::App& app) = 0;
  virtual void refresh_sidebar(kit::App& app) = 0;
  virtual void reload_current_page_unread(kit::App& app) = 0;
  virtual void update_focus_panel(std::shared_ptr<FocusRootsModel> model, kit::App& app) = 0;
  virtual void select_focus_panel_root(const Uuid& id, kit::App& app) = 0;
  virtual Result<void> open_in_reference_pane(const Uuid& id, kit::App& app) = 0;
  // Opens the window's search with `text` and brings the window to the front.
  virtual Result<void> open_search_panel(std::optional<std::string> text, kit::App& app) = 0;
};

class CellFocusWindowManager {
 public:
  virtual ~CellFocusWindowManager() = default;
  // The window handle is held (a hidden window is open too).
  virtual bool is_open() const = 0;
  // The window is on screen.
  virtual bool is_shown(kit::App& app) const = 0;
  // The view is still alive.
  virtual bool has_view() const = 0;
  virtual Result<void> open_or_focus_window(kit::App& app) = 0;
  virtual Result<void> show_window(kit::App& app) = 0;
  virtual Result<void> hide_window(kit::App& app) = 0;
  // Saves or clears the saved roots, then closes the window.
  virtual void close_window(kit::App& app) = 0;
  virtual Result<void> add_cell_to_window(PathIdentifier path, bool activate, kit::App& app) = 0;
  virtual Result<bool> add_root_to_focus_model(PathIdentifier path, kit::App& app) = 0;
  // The roots of the server in use: read again when the server changed since they were read.
  virtual std::shared_ptr<FocusRootsModel> get_or_init_focus_roots_model(kit::App& app) = 0;
  // Reads the saved roots again; roots that cannot be read leave the model empty when they
  // were read from another server.
  virtual void reload_focus_roots_model(kit::App& app) = 0;
  // Saves these root paths, but only to the server the roots were read from: a server whose
  // roots were never read must not get another server's.
  virtual Result<void> save_focus_roots(const std::vector<std::vector<Uuid>>& paths,
                                        kit::App& app) = 0;
  virtual void reload_root_paths_from_config(kit::App& app) = 0;
  virtual void trigger_show_animation(kit::App& app) = 0;
  virtual Result<void> open_search_in_focus_window(std::optional<std::string> text,
                                                   kit::App& app) = 0;
  // True when the window took the change.
  virtual bool notify_cell_changed(const Uuid& id, kit::App& app) = 0;
  virtual bool notify_full_refresh(kit::App& app) = 0;

  // The cells editor of the view: none when the view is gone; inside, none when nothing is
  // focused.
  virtual std::optional<std::optional<PathIdentifier>> focused_path(kit::App& app) = 0;
  // Focuses the path and redraws; fails when the window is gone.
  virtual Result<void> set_focused_path(PathIdentifier path, kit::App& app) = 0;
  // Jumps there as the cells editor's jumps do (history pushed, a cell outside every root
  // becomes one) and brings the window to the front.
  virtual Result<void> jump_to_cell(const Uuid& id, kit::App& app) = 0;

  enum class Subscribed { Yes, NoViewReference, ViewGone };
  // Runs `on_empty` each time the view reports that its last root is gone, for as long as the
  // view lives; it is called from inside the update that removed the root.
  virtual Subscribed subscribe_window_empty(std::function<void(kit::App&)> on_empty,
                                            kit::App& app) = 0;
};

// A popup shown by show_loading_popup; the text arrives later.
struct PopupHandle {
  kit::AnyWindowHandle window;
};

class CreateCellPopupManager {
 public:
  virtual ~CreateCellPopupManager() = default;
  // Closes a popup still open, then opens one at `position` (top-left screen coordinates)
  // without text.
  virtual Result<PopupHandle> show_loading_popup(kit::Point position, kit::App& app) = 0;
  // Hands the read text to the popup; nothing happens when it is gone or holds another view.
  virtual void set_selected_text(const PopupHandle& popup, std::string text, kit::App& app) = 0;
};

class SettingsWindowManager {
 public:
  virtual ~SettingsWindowManager() = default;
  virtual bool is_open() const = 0;
  // Brings the open settings window forward, or opens one centred on the display of `source`
  // (without one, at a fixed place).
  virtual Result<void> open_or_focus_settings_window(kit::Window* source, kit::App& app) = 0;
};

class FullscreenImageWindowManager {
 public:
  virtual ~FullscreenImageWindowManager() = default;
  virtual bool is_open() const = 0;
  // Closes a window it already has, then shows the blob on the display of `source` (or the
  // one under the pointer).
  virtual Result<void> show_fullscreen_image(const Uuid& blob_id, kit::Window* source,
                                             kit::App& app) = 0;
  virtual void close_window(kit::App& app) = 0;
};

// The application's own clipboard of one copied cell: a reference or an embed to make at the
// next paste, or a cut cell (parentless until that paste puts it somewhere).
struct CopiedCell {
  enum class Kind : std::uint8_t { Reference, Embed, Detached };
  Kind kind = Kind::Reference;
  Uuid cell_id;
  friend bool operator==(const CopiedCell&, const CopiedCell&) = default;
};

}  // namespace ulvane::app::state
