/*
 * Opens, shows, hides and forwards requests to a single main window. open_or_focus_window shows
 * the window behind window_, or opens one and hooks up the activation, close-request and closed
 * callbacks that keep window_ and visible_ in step with it. A close request is answered by hiding,
 * so the handle stays set until the closed callback clears it. The forwarding methods reach the
 * view through that handle, and without one they do nothing or return an error.
 */
#include "src/ui/main_window/manager.hpp"

#include "kit/window_controls.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/start_reads.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Window;

// The flag is set through the concrete manager, since set_visible is not part of the app::state
// interface the managers are stored under. With no main manager registered, the window is still
// hidden but no focus window is brought up.
void hide_main_window(Window& window, kit::App& app) {
  auto& state = app::state::global_state();
  if (auto managers = app::state::managers(state); managers && managers->main) {
    if (auto* manager = dynamic_cast<MainWindowManager*>(managers->main.get())) {
      manager->set_visible(false);
    }
    app::state::surface_focus_window(state, app);
  }
  window.hide();
}

kit::WindowOptions main_window_options(kit::App& app) {
  kit::WindowOptions options;
  options.title = "Ulvane";
  options.min_size = kit::Size{800, 600};
  auto displays = app.platform().displays();
  // Without any display the platform places the window itself.
  if (!displays.empty()) {
    const auto& d = displays.front().bounds;
    // Half of 1200 × 800 is taken off the display's centre. A 1920 × 1080 display at (0, 0) gives
    // the origin (960 - 600, 540 - 400) = (360, 140).
    options.bounds = kit::Bounds{
        {d.origin.x + d.size.width / 2 - 600, d.origin.y + d.size.height / 2 - 400}, {1200, 800}};
  }
  return options;
}

// Asks the window itself rather than visible_, and treats a handle whose window can no longer be
// found as not shown.
bool MainWindowManager::is_shown(kit::App& app) const {
  if (!window_) return false;
  const Window* window = app.window(window_->id());
  return window && window->is_visible();
}

base::Result<void> MainWindowManager::open_or_focus_window(kit::App& app) {
  if (window_) {
    auto shown = window_->update(app, [](Window& window, kit::App&) {
      window.show();
      window.activate();
    });
    // On failure window_ and visible_ stay as they were, and no second window is opened instead.
    if (!shown) return shown;
    visible_ = true;
    return {};
  }
  std::optional<kit::WindowHandle<MainWindow>> opened_handle;
  auto opened =
      app.open_window<MainWindow>(main_window_options(app), [&](Window& window, kit::App& app) {
        // The view draws the window's only title bar: the window manager adds no frame.
        if (auto* controls = kit::window_controls(window)) controls->set_decorated(false);
        auto view = app.new_entity<MainWindow>(
            [&](Context<MainWindow>& cx) { return MainWindow(database_, window, cx); });
        // The observer also hears of the window losing activation, hence the is_active check. A
        // failed sync is only logged, as the window is active either way.
        activated_ = window.observe_activation([this](Window& window, kit::App& app) {
          if (!window.is_active()) return;
          main_window_log()->debug("Main window activated");
          visible_ = true;
          if (auto synced = app::state::sync_focus_window_to_main(app::state::global_state(), app);
              !synced) {
            main_window_log()->debug("Failed to handle main window activation: {}", synced.error());
          }
        });
        const auto id = window.id();
        // This callback hears of any window of the app closing, so the id picks out this one.
        // Without the check, closing the focus window would clear window_ too.
        closed_ = app.on_window_closed([this, id](kit::AnyWindowHandle closed, kit::App& app) {
          if (closed.id() != id) return;
          main_window_log()->debug("Main window closed");
          window_.reset();
          visible_ = false;
          app::state::surface_focus_window(app::state::global_state(), app);
        });
        // Closing only hides: the window keeps its pages and editors for the next show.
        window.on_should_close([this](Window& window, kit::App& app) {
          main_window_log()->debug("Main window close requested → hiding + surfacing focus window");
          visible_ = false;
          hide_main_window(window, app);
          return false;
        });
        // Restoring needs a finished view, because opening a page updates the view's sidebar and
        // hands out weak references to the view.
        app.update(view,
                   [](MainWindow& self, Context<MainWindow>& cx) { restore_last_page(self, cx); });
        return view;
      });
  // What start-up read ahead for this window is taken, or stale from here on.
  end_start_reads(app);
  // Checked after the read-ahead is ended, so that a failed open ends it as well.
  if (!opened) return std::move(opened).take_error();
  // Up to here window_ is empty, so a forwarding call made while the view is being built finds no
  // window.
  window_ = *opened;
  visible_ = true;
  main_window_log()->info("✅ Main window opened");
  return {};
}

void MainWindowManager::refresh_sidebar(kit::App& app) {
  if (!window_) return;
  (void)window_->update_root(app, [](MainWindow& self, Window&, Context<MainWindow>& cx) {
    cx.app().update(self.sidebar(),
                    [](sidebar::FileSidebar& sidebar, Context<sidebar::FileSidebar>& scx) {
                      sidebar.refresh(scx);
                    });
  });
}

// A window showing no page has no current editor, and then nothing is reloaded.
void MainWindowManager::reload_current_page_unread(kit::App& app) {
  if (!window_) return;
  (void)window_->update_root(app, [](MainWindow& self, Window&, Context<MainWindow>& cx) {
    if (auto editor = self.current_page_editor()) {
      cx.app().update(*editor, [](CellsEditor& e, Context<CellsEditor>& ecx) {
        e.rows().reload_unread_cell_ids(e, ecx);
      });
    }
  });
}

void MainWindowManager::update_focus_panel(std::shared_ptr<app::state::FocusRootsModel> model,
                                           kit::App& app) {
  if (!window_) return;
  auto updated =
      window_->update_root(app, [&](MainWindow& self, Window& window, Context<MainWindow>& cx) {
        // The model is moved only when this callback runs, which needs a live window.
        self.update_focus_panel(std::move(model), window, cx);
      });
  if (!updated) {
    main_window_log()->debug("Failed to update focus panel, window may be closed: {}",
                             updated.error());
  }
}

void MainWindowManager::select_focus_panel_root(const Uuid& id, kit::App& app) {
  if (!window_) return;
  (void)window_->update_root(app, [&](MainWindow& self, Window& window, Context<MainWindow>& cx) {
    self.select_focus_panel_root(id, window, cx);
  });
}

// Having no window counts as success here, unlike in open_search_panel, which reports it as
// unavailable.
base::Result<void> MainWindowManager::open_in_reference_pane(const Uuid& id, kit::App& app) {
  if (!window_) return {};
  return window_->update_root(app, [&](MainWindow& self, Window& window, Context<MainWindow>& cx) {
    self.open_in_reference_pane(id, window, cx);
  });
}

base::Result<void> MainWindowManager::open_search_panel(std::optional<std::string> text,
                                                        kit::App& app) {
  if (!window_) return base::fail(base::ErrorKind::unavailable, "No main window available");
  return window_->update_root(app, [&](MainWindow& self, Window& window, Context<MainWindow>& cx) {
    // The window is activated first, then the panel takes the keyboard focus within it.
    window.activate();
    self.open_search_panel_with_text(std::move(text), window, cx);
  });
}

}  // namespace ulvane::ui::main_window
