#pragma once
// The one place where the window managers of the global state are made. Each manager lives in
// its window's own folder; one the state holds already (a test's own) is kept.

#include <cstdint>

#include "kit/app.hpp"
#include "src/app/settings/app_settings.hpp"
#include "src/app/state/global_state.hpp"
#include "src/app/window/window.hpp"

namespace ulvane::main {

// Fills every manager the state does not hold yet; called under the state's lock. The local
// server listens on `local_port`.
void install_window_managers(app::state::GlobalState& fields, app::state::SharedState& state,
                             app::window::SelectedTextReader read_selection,
                             std::uint16_t local_port = app::settings::kLocalServerPort);

}  // namespace ulvane::main
