#pragma once
// The URL task: takes the cell URLs handed to the application (by the link helper through the
// single-instance socket) from the URL queue on the main thread and opens each cell in the
// windows of the global state.

#include <memory>

#include "kit/app.hpp"
#include "src/app/state/global_state.hpp"
#include "src/app/url_handler/url_handler.hpp"
#include "src/app/url_handler/url_queue.hpp"

namespace ulvane::main {

// The windows of the global state as the URL handler sees them.
class StateUrlTargets : public app::url_handler::UrlTargets {
 public:
  StateUrlTargets(app::state::SharedState& state, kit::App& app) : state_(state), app_(app) {}

  bool cell_exists(const base::Uuid& id) override;
  bool main_window_is_active() override;
  base::Result<void> open_in_reference_pane(const base::Uuid& id) override;
  bool has_focus_window() override;
  bool has_focus_view() override;
  base::Result<void> open_focus_window() override;
  base::Result<void> add_cell_to_focus_window(const base::Uuid& id, bool bring_to_front) override;
  base::Result<void> jump_in_focus_window(const base::Uuid& id) override;

 private:
  app::state::SharedState& state_;
  kit::App& app_;
};

// Looks at the queue every `poll` on the main thread and opens what arrived, in order, for as
// long as the application runs.
void start_url_queue_task(kit::App& app, app::state::SharedState& state,
                          app::url_handler::UrlReceiver receiver,
                          kit::Duration poll = kit::Duration(100));

}  // namespace ulvane::main
