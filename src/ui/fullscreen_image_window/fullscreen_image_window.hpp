#pragma once
// An image cell's picture over a whole display: a borderless floating window that dims what
// lies behind it and shows the picture scaled to fit. Escape or enter in it, a click anywhere
// else (it closes when it stops being the active window), or the cells editor's toggle close
// it. At most one exists; a second picture replaces the first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/executor.hpp"
#include "kit/image.hpp"
#include "kit/window.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/fullscreen_image_window/image_format.hpp"

namespace ulvane::ui::fullscreen_image_window {

inline constexpr const char* kLog = "ulvane::ui::fullscreen_image_window";
inline constexpr std::string_view kKeyContext = "FullscreenImageWindow";

using Bytes = std::vector<std::uint8_t>;

// A blob's bytes and MIME type; none when no blob has the id.
using BlobReader = std::function<base::Result<std::optional<std::pair<Bytes, std::string>>>(
    const base::Uuid&, kit::App&)>;
// The process's blob store.
BlobReader global_blob_reader();

class FullscreenImageWindowManager;

class FullscreenImageWindow {
 public:
  // Reads the blob at once and hands its bytes to the background pool to be decoded; until
  // the pixels arrive the window shows only its backdrop. A picture that cannot be shown (no
  // blob, an unknown type, a header past the pixel cap, a failed decode) leaves `image` empty
  // and the failure text in its place.
  FullscreenImageWindow(const base::Uuid& blob_id, kit::Window& window,
                        app::state::SharedState& state,
                        std::weak_ptr<FullscreenImageWindowManager> manager,
                        const BlobReader& read_blob, kit::Context<FullscreenImageWindow>& cx);

  kit::Element render(kit::Window& window, kit::Context<FullscreenImageWindow>& cx);

  const base::Uuid& blob_id() const { return blob_id_; }
  // The decoded picture, once it has arrived.
  const kit::DecodedImageHandle& image() const { return image_; }
  bool failed() const { return failed_; }
  const kit::FocusHandle& focus_handle() const { return focus_handle_; }

 private:
  void on_toggle(const cells_editor::ToggleFullscreenImage&, kit::Window& window,
                 kit::Context<FullscreenImageWindow>& cx);
  void on_activation(kit::Window& window);
  void on_decoded(base::Result<kit::DecodedImageHandle> decoded);
  void fail();
  // Empties the manager's handle, unless the state's lock is poisoned.
  void tell_manager_closed();

  base::Uuid blob_id_;
  app::state::SharedState* state_;
  std::weak_ptr<FullscreenImageWindowManager> manager_;
  kit::DecodedImageHandle image_;
  kit::Task decoding_;
  bool failed_ = false;
  kit::FocusHandle focus_handle_ = kit::FocusHandle::create();
  kit::Subscription activation_;
  bool was_active_ = false;
};

class FullscreenImageWindowManager
    : public app::state::FullscreenImageWindowManager,
      public std::enable_shared_from_this<FullscreenImageWindowManager> {
 public:
  FullscreenImageWindowManager(app::state::SharedState& state, BlobReader read_blob)
      : state_(state), read_blob_(std::move(read_blob)) {}

  bool is_open() const override { return window_.has_value(); }
  base::Result<void> show_fullscreen_image(const base::Uuid& blob_id, kit::Window* source,
                                           kit::App& app) override;
  void close_window(kit::App& app) override;
  // The window closed itself: forget it without touching any window.
  void on_window_closed();

  const std::optional<kit::WindowHandle<FullscreenImageWindow>>& window() const { return window_; }

 private:
  app::state::SharedState& state_;
  BlobReader read_blob_;
  std::optional<kit::WindowHandle<FullscreenImageWindow>> window_;
};

// The display the window covers: the one showing `source`, else the one under the pointer,
// else the primary one.
kit::Bounds fullscreen_bounds(kit::Window* source, kit::App& app);
kit::WindowOptions fullscreen_window_options(kit::Bounds display);

// A manager over the process's blob store, for the state's field.
std::shared_ptr<FullscreenImageWindowManager> make_fullscreen_image_window_manager(
    app::state::SharedState& state);

}  // namespace ulvane::ui::fullscreen_image_window
