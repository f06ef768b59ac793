#pragma once
// The window controller: any thread asks, through the window-request channel, for the search
// panel or the create-cell popup; one loop on the main thread does the window work, one
// request at a time.

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "kit/app.hpp"
#include "kit/geometry.hpp"
#include "src/app/state/global_state.hpp"

namespace ulvane::app::window {

// The frontmost application's selected text; blocks, so it runs on the pool.
using SelectedTextReader = std::function<base::Result<std::string>()>;
// The failure of a read made without a reader.
base::Error no_selected_text_reader();

// Creates the channel, keeps its sending end in the state (replacing an earlier one, whose
// loop then ends) and starts the request loop on the main thread. With a poisoned lock the
// sending end is dropped and the loop ends at once.
void init_without_window(state::SharedState& state, kit::App& app, SelectedTextReader reader);

// From any thread; the request is dropped (with an error line) when there is no channel.
void open_search_window(state::SharedState& state, std::optional<std::string> text);
void show_create_cell_popup(state::SharedState& state);

// The pointer in top-left global coordinates; fails for coordinates that are not finite.
base::Result<kit::Point> get_current_mouse_position(kit::App& app);

// Runs on the pool: the reader's text, or empty when it fails or gives only white space.
std::string fetch_selected_text(const SelectedTextReader& reader);

}  // namespace ulvane::app::window
