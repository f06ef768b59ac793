/*
 * Opens the popup's window, connects it to the pointer and remembers its handle.
 * show_loading_popup closes the previous popup, opens a new one, installs the enter and leave
 * hooks and starts the backup timer; the text may follow later through set_selected_text,
 * addressed by the returned handle. The popup can close itself without telling the manager, so a
 * stored handle may be stale and updates through it discard their result.
 */
#include "src/ui/popup/create_cell_popup_manager.hpp"

#include <utility>

#include "src/logging/logging.hpp"

namespace ulvane::ui::create_cell_popup {

using kit::Context;
using kit::Window;

// For a pointer at (500, 300) the origin is (500 - 110, 300 - 48) = (390, 252); at 28 high the
// popup ends at y = 280, 20 above the pointer.
kit::Bounds popup_bounds(kit::Point pointer) {
  return kit::Bounds{{pointer.x - kPopupWidth / 2, pointer.y - (kPopupHeight + 20)},
                     {kPopupWidth, kPopupHeight}};
}

kit::WindowOptions popup_window_options(kit::Point pointer) {
  kit::WindowOptions options;
  options.kind = kit::WindowKind::FloatingPanel;
  options.bounds = popup_bounds(pointer);
  options.show = true;
  // The application the user was working in stays frontmost, which the later read of its selected
  // text relies on.
  options.activate_on_show = false;
  options.movable = false;
  options.resizable = false;
  options.transparent = true;
  return options;
}

base::Result<app::state::PopupHandle> CreateCellPopupManager::show_loading_popup(
    kit::Point position, kit::App& app) {
  // Done before opening, so a failed open leaves no popup at all and current_popup_ empty.
  close_current_popup(app);
  const kit::Bounds bounds = popup_bounds(position);
  ULV_DEBUG(kLog,
            "🎨 Creating loading popup at screen position: ({:.1f}, {:.1f}), size: ({:.1f}, {:.1f})",
            bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  auto opened =
      app.open_window<CreateCellPopup>(popup_window_options(position), [&](Window&, kit::App& app) {
        return app.new_entity<CreateCellPopup>(
            [&](Context<CreateCellPopup>&) { return CreateCellPopup(state_, read_selection_); });
      });
  if (!opened) return std::move(opened).take_error();
  const kit::WindowHandle<CreateCellPopup> handle = *opened;

  (void)handle.update_root(
      app, [&](CreateCellPopup& popup, Window& window, Context<CreateCellPopup>& cx) {
        // The hooks live as long as the window; they reach the popup weakly.
        auto weak = cx.weak_entity();
        window
            .on_mouse_enter([weak](const kit::MouseMoveEvent&, Window&, kit::App& app) {
              app.update_weak(weak, [](CreateCellPopup& p, Context<CreateCellPopup>& cx) {
                p.handle_mouse_enter(cx);
              });
            })
            .detach();
        window
            .on_mouse_exit([weak, handle](Window&, kit::App& app) {
              app.update_weak(weak, [&](CreateCellPopup& p, Context<CreateCellPopup>& cx) {
                p.handle_mouse_leave(handle, cx);
              });
            })
            .detach();
        popup.start_backup_timer(handle, cx);
      });
  current_popup_ = handle;
  return app::state::PopupHandle{handle};
}

void CreateCellPopupManager::set_selected_text(const app::state::PopupHandle& popup,
                                               std::string text, kit::App& app) {
  // The shared PopupHandle carries an untyped window, so the typed handle is rebuilt from its id.
  const kit::WindowHandle<CreateCellPopup> handle(popup.window.id());
  // A popup gone by now (closed, or replaced by a newer one) is left alone.
  (void)handle.update_root(app, [&](CreateCellPopup& p, Window&, Context<CreateCellPopup>& cx) {
    p.set_selected_text(std::move(text), cx);
  });
}

void CreateCellPopupManager::close_current_popup(kit::App& app) {
  // The field is emptied before the window is removed, so a second call returns at the next line.
  auto current = std::exchange(current_popup_, std::nullopt);
  if (!current) return;
  ULV_DEBUG(kLog, "🔄 Closing current create cell popup");
  (void)current->update(app, [](Window& w, kit::App&) { w.remove(); });
  ULV_DEBUG(kLog, "✅ Create cell popup window closed");
}

}  // namespace ulvane::ui::create_cell_popup
