/*
 * Moves cell URLs from the queue to the windows, all on the main thread. UrlTask drains the queue,
 * hands each URL to process_url and sets a timer for its next run; StateUrlTargets answers
 * process_url's questions and carries out its actions. The targets look the managers up in the
 * state on each call, so a manager installed later is still found.
 */
#include "src/main/url_task.hpp"

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/main_window/manager.hpp"

namespace ulvane::main {

namespace {

using app::state::managers;

// Turns both ways of having no focus manager, a failed state lookup and an empty slot, into one
// Result, so the callers below need a single check.
base::Result<std::shared_ptr<app::state::CellFocusWindowManager>> focus_manager(
    app::state::SharedState& state) {
  auto m = managers(state);
  if (!m) return std::move(m).take_error();
  if (!m->focus) return base::fail(base::ErrorKind::not_found, "No focus window available");
  return m->focus;
}

// Must be owned by a shared_ptr, since shared_from_this is what keeps the task alive between runs.
// The state is held by reference and has to outlive the task.
struct UrlTask : std::enable_shared_from_this<UrlTask> {
  UrlTask(app::state::SharedState& state, app::url_handler::UrlReceiver receiver,
          kit::Duration poll)
      : state(state), receiver(std::move(receiver)), poll(poll) {}

  void run(kit::App& app) {
    StateUrlTargets targets(state, app);
    while (auto url = receiver.try_recv()) app::url_handler::process_url(*url, targets);
    // Looked at only after the drain, so URLs already queued are opened before the task ends.
    // Returning without a new timer lets go of the last reference.
    if (receiver.is_closed()) return;
    auto self = shared_from_this();
    // The timer is set after the work, so two runs cannot overlap; with a poll of 100 ms a URL
    // waits roughly that long at most when the loop is idle.
    app.timer(poll, [self](kit::App& app) { self->run(app); }).detach();
  }

  app::state::SharedState& state;
  app::url_handler::UrlReceiver receiver;
  kit::Duration poll;
};

}  // namespace

bool StateUrlTargets::cell_exists(const base::Uuid& id) {
  return backend::global_cell_manager(app_).find_cell(id).ok();
}

bool StateUrlTargets::main_window_is_active() {
  auto m = managers(state_);
  if (!m || !m->main) return false;
  // The state holds the manager by a more general type, and window() is asked of the concrete one;
  // a manager of another type makes the answer false.
  auto main = std::dynamic_pointer_cast<ui::main_window::MainWindowManager>(m->main);
  auto active = app_.active_window();
  return main && main->window() && active && active->id() == main->window()->id();
}

base::Result<void> StateUrlTargets::open_in_reference_pane(const base::Uuid& id) {
  auto m = managers(state_);
  if (!m) return std::move(m).take_error();
  if (!m->main) return base::fail(base::ErrorKind::not_found, "no main window manager");
  return m->main->open_in_reference_pane(id, app_);
}

bool StateUrlTargets::has_focus_window() {
  // A lookup error counts as "no window" here, whereas the actions below pass the same error on.
  auto focus = focus_manager(state_);
  return focus && (*focus)->is_open();
}

bool StateUrlTargets::has_focus_view() {
  auto focus = focus_manager(state_);
  return focus && (*focus)->has_view();
}

base::Result<void> StateUrlTargets::open_focus_window() {
  return app::state::open_focus_window(state_, app_);
}

base::Result<void> StateUrlTargets::add_cell_to_focus_window(const base::Uuid& id,
                                                             bool bring_to_front) {
  auto focus = focus_manager(state_);
  if (!focus) return std::move(focus).take_error();
  // The cell is addressed as the root of its own path, not as a child of some other cell.
  return (*focus)->add_cell_to_window(backend::PathIdentifier::root(id), bring_to_front, app_);
}

base::Result<void> StateUrlTargets::jump_in_focus_window(const base::Uuid& id) {
  auto focus = focus_manager(state_);
  if (!focus) return std::move(focus).take_error();
  return (*focus)->jump_to_cell(id, app_);
}

void start_url_queue_task(kit::App& app, app::state::SharedState& state,
                          app::url_handler::UrlReceiver receiver, kit::Duration poll) {
  auto task = std::make_shared<UrlTask>(state, std::move(receiver), poll);
  app.spawn([task](kit::App& app) { task->run(app); }).detach();
}

}  // namespace ulvane::main
