#pragma once
// Owns the one settings window: opens it when none is open, brings it forward otherwise.
// Closing the window does not tell the manager; its handle is found stale at the next call.

#include <memory>
#include <optional>

#include "base/result.hpp"
#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/settings_window/settings_window.hpp"

namespace ulvane::ui::settings_window {

inline constexpr kit::Size kSettingsWindowSize{480, 320};
inline constexpr kit::Size kSettingsWindowMinSize{400, 280};
inline constexpr kit::Point kDefaultSettingsWindowOrigin{400, 250};

// Centred on the display that shows `source`; the fixed origin without one.
kit::WindowOptions settings_window_options(kit::Window* source, kit::App& app);

class SettingsWindowManager : public app::state::SettingsWindowManager {
 public:
  explicit SettingsWindowManager(SettingsServices services) : services_(std::move(services)) {}

  bool is_open() const override { return window_handle_.has_value(); }
  base::Result<void> open_or_focus_settings_window(kit::Window* source, kit::App& app) override;

  // The window opened last; may name one the user has closed since.
  const std::optional<kit::WindowHandle<SettingsWindow>>& window_handle() const {
    return window_handle_;
  }

 private:
  SettingsServices services_;
  std::optional<kit::WindowHandle<SettingsWindow>> window_handle_;
};

// A manager over the process-wide settings and API clients, for the state's field; the local
// server listens on `local_port`.
std::shared_ptr<SettingsWindowManager> make_settings_window_manager(
    app::state::SharedState& state, std::uint16_t local_port = app::settings::kLocalServerPort);

}  // namespace ulvane::ui::settings_window
