#pragma once
// How the application is left and how its main window comes back: the Quit action with its
// handler and the one-item application menu, the OpenMainWindow handler, the reopen callback
// and the hand-over of URLs the system delivers.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "kit/app.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/state/global_state.hpp"

namespace ulvane_menu {
ULVANE_NAMED_ACTION(Quit, "ulvane_menu::Quit");
}

namespace ulvane::main {

// Enters Quit in the application's named actions, so the menu can build it.
void register_menu_actions(kit::ActionRegistry& registry);

// Opens the main window (or brings it to the front) and hides the focus window behind it.
base::Result<void> open_main_window_and_sync(app::state::SharedState& state, kit::App& app);

// Quit: every window first leaves the cell it is editing, saving the text, then the
// application ends.
void install_quit_handler(kit::App& app);
void install_open_main_window_handler(kit::App& app, app::state::SharedState& state);
// The menu "Ulvane" with its one item "Quit".
std::vector<kit::PlatformMenu> application_menu();
void set_application_menu(kit::App& app);

// The user came back to the application (a second start, the launcher) with no window shown.
void reopen_handler(kit::App& app, app::state::SharedState& state);

// Each URL goes to the URL queue, in the order given; the URL task opens them.
void open_urls_handler(const std::vector<std::string>& urls);

}  // namespace ulvane::main
