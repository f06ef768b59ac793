/*
 * Shows one stored image across a whole display, over a dimmed backdrop, and closes the window
 * when it is toggled or loses activation. The manager closes the window it holds, picks a display
 * and opens a new window, whose view reads the blob at once and starts a decode. The result comes
 * back through a callback that stores the picture or marks the view failed, and rendering follows
 * those two fields. Closing can start on either side: the manager removes the window through its
 * handle, or the view tells the manager to drop the handle and then removes its own window.
 */
#include "src/ui/fullscreen_image_window/fullscreen_image_window.hpp"

#include <utility>

#include "kit/color.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::ui::fullscreen_image_window {

using base::Uuid;
using kit::Context;
using kit::Element;
using kit::Window;

namespace {

// About 0.87, used for both the backdrop and the failure text.
constexpr float kDimAlpha = 221.f / 255.f;
// Where no display can be found at all.
constexpr kit::Bounds kFallbackDisplay{{0, 0}, {1280, 800}};

}  // namespace

// The store is looked up on each call, not when the reader is made, so a manager can be built
// before the global is set. A missing store becomes an io error, which the view handles like a
// failed read.
BlobReader global_blob_reader() {
  return [](const Uuid& id,
            kit::App& app) -> base::Result<std::optional<std::pair<Bytes, std::string>>> {
    auto* blobs = app.try_global<backend::GlobalBlobManager>();
    if (!blobs || !blobs->manager) return base::fail(base::ErrorKind::io, "no blob store");
    return blobs->manager->get_image(id);
  };
}

// Each failing branch only logs and leaves `decoding_` invalid, so the single check after the
// branches marks the view failed for all of them.
FullscreenImageWindow::FullscreenImageWindow(const Uuid& blob_id, Window& window,
                                             app::state::SharedState& state,
                                             std::weak_ptr<FullscreenImageWindowManager> manager,
                                             const BlobReader& read_blob,
                                             Context<FullscreenImageWindow>& cx)
    : blob_id_(blob_id), state_(&state), manager_(std::move(manager)) {
  const std::string id = blob_id.to_string();
  auto weak = cx.weak_entity();
  auto blob = read_blob(blob_id, cx.app());
  if (!blob) {
    ULV_ERROR(kLog, "Failed to get image from blob manager: {}", blob.error());
  } else if (!*blob) {
    ULV_ERROR(kLog, "Image not found for blob_id: {}", id);
  } else if (!image_format_for_mime((*blob)->second)) {
    ULV_ERROR(kLog, "Unsupported image format: {}", (*blob)->second);
  } else {
    // The header is checked against the pixel cap here; the pixels come later, from the pool.
    const Bytes& bytes = (*blob)->first;
    // The bytes are copied into a string because the blob is local to this constructor, while
    // decoding goes on after it returns. The callback holds the view weakly and so does not keep
    // it alive.
    auto task = kit::decode_image(
        cx.app(), std::string(bytes.begin(), bytes.end()),
        [weak](base::Result<kit::DecodedImageHandle> decoded, kit::App& app) {
          app.update_weak(weak,
                          [&](FullscreenImageWindow& view, Context<FullscreenImageWindow>& cx) {
                            view.on_decoded(std::move(decoded));
                            cx.notify();
                          });
        });
    if (task) {
      decoding_ = std::move(*task);
    } else {
      ULV_ERROR(kLog, "Failed to decode image for blob_id {}: {}", id, task.error());
    }
  }
  if (!decoding_.valid()) fail();

  activation_ = window.observe_activation([weak](Window& window, kit::App& app) {
    app.update_weak(weak, [&](FullscreenImageWindow& view, Context<FullscreenImageWindow>&) {
      view.on_activation(window);
    });
  });
}

void FullscreenImageWindow::fail() {
  failed_ = true;
  ULV_ERROR(kLog, "Failed to load image for blob_id: {}", blob_id_.to_string());
}

// Asks for no redraw itself; the decode callback calls `notify` afterwards, for success and
// failure alike.
void FullscreenImageWindow::on_decoded(base::Result<kit::DecodedImageHandle> decoded) {
  if (decoded) {
    image_ = std::move(*decoded);
    return;
  }
  ULV_ERROR(kLog, "Failed to decode image for blob_id {}: {}", blob_id_.to_string(),
            decoded.error());
  fail();
}

// Only makes the manager forget its handle; the callers remove the window themselves. The weak
// pointer covers a manager that is already gone.
void FullscreenImageWindow::tell_manager_closed() {
  if (state_->is_poisoned()) return;
  if (auto manager = manager_.lock()) manager->on_window_closed();
}

void FullscreenImageWindow::on_activation(Window& window) {
  // Only the loss of an activation it had, once it is on screen, closes it: while it maps,
  // an X server without a window manager may report it active and at once inactive again,
  // before anyone could have clicked elsewhere.
  if (window.is_active()) {
    was_active_ = true;
    return;
  }
  // The `removed()` test matters when one picture replaces another: `on_window_closed` clears
  // whatever handle the manager holds, so a late deactivation of the old window would otherwise
  // make it forget the new one.
  if (!was_active_ || window.frame_count() == 0 || window.removed()) return;
  ULV_DEBUG(kLog, "Fullscreen image window lost focus, closing...");
  tell_manager_closed();
  window.remove();
}

void FullscreenImageWindow::on_toggle(const cells_editor::ToggleFullscreenImage&, Window& window,
                                      Context<FullscreenImageWindow>&) {
  ULV_DEBUG(kLog, "Closing fullscreen image window");
  tell_manager_closed();
  window.remove();
}

Element FullscreenImageWindow::render(Window& window, Context<FullscreenImageWindow>& cx) {
  Element root = kit::div()
                     .key_context(kKeyContext)
                     .track_focus(focus_handle_)
                     .size_full()
                     .bg(kit::black().with_alpha(kDimAlpha))
                     .flex_col()
                     .items_center()
                     .justify_center();
  root.on_action(cx.listener(&FullscreenImageWindow::on_toggle));
  if (image_) {
    const kit::Size fit = fit_inside({image_->width, image_->height}, window.viewport_size());
    return root.child(kit::img(kit::image_source(image_))
                          .id("fullscreen-image")
                          .w(kit::px(fit.width))
                          .h(kit::px(fit.height)));
  }
  if (!failed_) return root;  // the pixels are still on their way
  return root.child(kit::div().child(kit::text("Failed to load image: " + blob_id_.to_string())
                                         .text_size(18)
                                         .text_color(kit::Hsla{0, 1, 0.5f, kDimAlpha})));
}

// The centre of the source window decides when it spans two displays: with x 1800 and width 400
// the centre is at x 2000, so a display starting at 1920 is chosen over the one to its left.
kit::Bounds fullscreen_bounds(Window* source, kit::App& app) {
  if (source) {
    if (auto display = app.display_under(source->bounds().center())) {
      ULV_DEBUG(kLog, "Using display {} from source window", display->id);
      return display->bounds;
    }
  }
  ULV_DEBUG(kLog, "No source window, using display containing mouse cursor");
  if (auto display = app.display_under(app.pointer_position())) return display->bounds;
  if (auto display = app.primary_display()) return display->bounds;
  return kFallbackDisplay;
}

kit::WindowOptions fullscreen_window_options(kit::Bounds display) {
  kit::WindowOptions options;
  options.kind = kit::WindowKind::FloatingPanel;
  options.bounds = display;
  options.focusable = true;
  options.show = true;
  // `on_activation` ignores a loss of focus until the window has been active once, so closing by a
  // click elsewhere depends on this activation.
  options.activate_on_show = true;
  options.movable = false;
  options.resizable = false;
  // Without transparency the backdrop's alpha could not let the desktop show through.
  options.transparent = true;
  return options;
}

// The old window is closed before the new one is opened, so if opening fails no window is left and
// `is_open` is false.
base::Result<void> FullscreenImageWindowManager::show_fullscreen_image(const Uuid& blob_id,
                                                                       Window* source,
                                                                       kit::App& app) {
  ULV_DEBUG(kLog, "Opening fullscreen image window for blob_id: {}", blob_id.to_string());
  close_window(app);
  const kit::Bounds display = fullscreen_bounds(source, app);
  auto opened = app.open_window<FullscreenImageWindow>(
      fullscreen_window_options(display), [&](Window& window, kit::App& app) {
        return app.new_entity<FullscreenImageWindow>([&](Context<FullscreenImageWindow>& cx) {
          // `weak_from_this` yields an empty pointer unless a `shared_ptr` owns the manager, and
          // the view could then never report its closing.
          return FullscreenImageWindow(blob_id, window, state_, weak_from_this(), read_blob_, cx);
        });
      });
  if (!opened) return std::move(opened).take_error();
  (void)opened->update_root(
      app, [](FullscreenImageWindow& view, Window& window, Context<FullscreenImageWindow>&) {
        // Focus goes to the view's root element, which carries the key context and the toggle
        // handler.
        window.focus(view.focus_handle());
      });
  window_ = *opened;
  ULV_DEBUG(kLog, "Fullscreen image window opened successfully");
  return {};
}

// The handle is emptied before the window is touched, so `is_open` is false whatever the update
// returns. Does nothing when no window is held.
void FullscreenImageWindowManager::close_window(kit::App& app) {
  auto window = std::exchange(window_, std::nullopt);
  if (!window) return;
  ULV_DEBUG(kLog, "Closing existing fullscreen image window");
  (void)window->update(app, [](Window& w, kit::App&) { w.remove(); });
}

void FullscreenImageWindowManager::on_window_closed() {
  ULV_DEBUG(kLog, "Fullscreen image window closed internally");
  window_.reset();
}

// The manager keeps a reference to `state`, which must therefore outlive it.
std::shared_ptr<FullscreenImageWindowManager> make_fullscreen_image_window_manager(
    app::state::SharedState& state) {
  return std::make_shared<FullscreenImageWindowManager>(state, global_blob_reader());
}

}  // namespace ulvane::ui::fullscreen_image_window
