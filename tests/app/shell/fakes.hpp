/*
 * Stands in for the shell's windows: each fake keeps its state in public fields that a test sets
 * or reads directly, with no logging. FakeShell ties them together: it owns a state, a log bound
 * to that state and the four managers, which it installs in the state so that the functions under
 * test reach them there. Plain queries and save_focus_roots leave no entry in the log. A test
 * acts, then compares take() with the calls it expects.
 */
#pragma once
// In-memory window managers for the shell's tests. Every call is written to one shared log, in
// the order the shell makes them, and checks that the shell does not hold the global-state
// lock while it calls out.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"

namespace ulvane::app::state::testing {

struct CallLog {
  explicit CallLog(SharedState& state) : state(state) {}
  SharedState& state;
  std::vector<std::string> calls;

  // A call made under the lock fails the test but is still recorded, so the order can be compared
  // as well.
  void add(std::string call) {
    EXPECT_FALSE(state.held_by_current_thread()) << call << " ran under the global-state lock";
    calls.push_back(std::move(call));
  }
  // Leaves an empty list behind, so the next take() sees only the calls made since this one.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

struct FakeRootsModel : FocusRootsModel {
  std::vector<PathIdentifier> roots;
  std::vector<PathIdentifier> root_paths() const override { return roots; }
};

class FakeMainWindow : public MainWindowManager {
 public:
  explicit FakeMainWindow(CallLog& log) : log_(log) {}
  bool open = false;
  bool shown = true;  // while open; false: hidden, as after its close button
  std::shared_ptr<FocusRootsModel> panel;
  std::optional<Uuid> selected_root;

  bool is_open() const override { return open; }
  bool is_shown(kit::App&) const override { return open && shown; }
  Result<void> open_or_focus_window(kit::App&) override {
    log_.add("main.open_or_focus_window");
    open = shown = true;
    return {};
  }
  void refresh_sidebar(kit::App&) override { log_.add("main.refresh_sidebar"); }
  void reload_current_page_unread(kit::App&) override {
    log_.add("main.reload_current_page_unread");
  }
  void update_focus_panel(std::shared_ptr<FocusRootsModel> model, kit::App&) override {
    log_.add("main.update_focus_panel");
    panel = std::move(model);
  }
  void select_focus_panel_root(const Uuid& id, kit::App&) override {
    log_.add("main.select_focus_panel_root");
    selected_root = id;
  }
  Result<void> open_in_reference_pane(const Uuid&, kit::App&) override {
    log_.add("main.open_in_reference_pane");
    return {};
  }
  // Logged before the check, so a refused search is in the log too; a missing text is written as
  // none.
  Result<void> open_search_panel(std::optional<std::string> text, kit::App&) override {
    log_.add("main.open_search_panel(" + text.value_or("none") + ")");
    if (!open) return base::fail("No main window available");
    return {};
  }

 private:
  CallLog& log_;
};

// Three flags describe the window: hiding clears only visible, closing clears all three, and
// opening sets them all. The model outlives a close.
class FakeFocusWindow : public CellFocusWindowManager {
 public:
  explicit FakeFocusWindow(CallLog& log) : log_(log) {}
  bool open = false;
  bool visible = false;
  bool view = false;
  std::shared_ptr<FakeRootsModel> model;
  std::optional<PathIdentifier> focused;
  // While set, hide_window logs the call, returns this error and leaves visible as it was.
  std::optional<base::Error> hide_error;
  std::vector<std::function<void(kit::App&)>> on_empty;
  std::vector<Uuid> notified;
  bool takes_notifications = true;

  bool is_open() const override { return open; }
  bool is_shown(kit::App&) const override { return open && visible; }
  bool has_view() const override { return view; }
  // Uses the private get_or_init, so making the model here adds no second entry to the log.
  Result<void> open_or_focus_window(kit::App& app) override {
    log_.add("focus.open_or_focus_window");
    get_or_init(app);
    open = visible = view = true;
    return {};
  }
  Result<void> show_window(kit::App&) override {
    log_.add("focus.show_window");
    visible = true;
    return {};
  }
  Result<void> hide_window(kit::App&) override {
    log_.add("focus.hide_window");
    if (hide_error) return *hide_error;
    visible = false;
    return {};
  }
  // Drops the subscriptions with the view: after a reopening, a caller must subscribe again to
  // hear of an empty window.
  void close_window(kit::App&) override {
    log_.add("focus.close_window");
    open = visible = view = false;
    on_empty.clear();
  }
  // activate changes only the log entry. A closed window is reported before an empty path, and a
  // root already present is added again.
  Result<void> add_cell_to_window(PathIdentifier path, bool activate, kit::App& app) override {
    log_.add(activate ? "focus.add_cell_to_window(activate)" : "focus.add_cell_to_window");
    if (!open) return base::fail("No window handle available");
    if (path.path.empty()) return base::fail("PathIdentifier has no current_id");
    get_or_init(app).roots.push_back(std::move(path));
    return {};
  }
  Result<bool> add_root_to_focus_model(PathIdentifier path, kit::App& app) override {
    log_.add("focus.add_root_to_focus_model");
    if (path.path.empty()) return base::fail("PathIdentifier has no current_id");
    get_or_init(app).roots.push_back(std::move(path));
    return true;
  }
  std::shared_ptr<FocusRootsModel> get_or_init_focus_roots_model(kit::App& app) override {
    log_.add("focus.get_or_init_focus_roots_model");
    get_or_init(app);
    return model;
  }
  void reload_focus_roots_model(kit::App&) override { log_.add("focus.reload_focus_roots_model"); }
  // Writes through the real cell manager and leaves no log entry, so a test checks it by reading
  // the saved paths back.
  Result<void> save_focus_roots(const std::vector<std::vector<Uuid>>& paths,
                                kit::App& app) override {
    return backend::global_cell_manager(app).save_focus_window_root_paths(paths);
  }
  void reload_root_paths_from_config(kit::App&) override {
    log_.add("focus.reload_root_paths_from_config");
  }
  void trigger_show_animation(kit::App&) override { log_.add("focus.trigger_show_animation"); }
  Result<void> open_search_in_focus_window(std::optional<std::string> text, kit::App&) override {
    log_.add("focus.open_search_in_focus_window(" + text.value_or("none") + ")");
    if (!open) return base::fail("No focus window available");
    return {};
  }
  bool notify_cell_changed(const Uuid& id, kit::App&) override {
    log_.add("focus.notify_cell_changed");
    notified.push_back(id);
    return open && takes_notifications;
  }
  bool notify_full_refresh(kit::App&) override {
    log_.add("focus.notify_full_refresh");
    return open && takes_notifications;
  }
  // Outer nullopt means there is no view; an empty inner value means a view with no focused path.
  // It follows view, not open.
  std::optional<std::optional<PathIdentifier>> focused_path(kit::App&) override {
    if (!view) return std::nullopt;
    return focused;
  }
  Result<void> set_focused_path(PathIdentifier path, kit::App&) override {
    log_.add("focus.set_focused_path");
    if (!open) return base::fail("window not found");
    focused = std::move(path);
    return {};
  }
  Result<void> jump_to_cell(const Uuid& id, kit::App&) override {
    log_.add("focus.jump_to_cell");
    if (!open) return base::fail("No focus window available");
    focused = PathIdentifier::root(id);
    visible = true;
    return {};
  }
  // Needs the view that open_or_focus_window sets, so a subscription made before opening is
  // refused.
  Subscribed subscribe_window_empty(std::function<void(kit::App&)> fn, kit::App&) override {
    log_.add("focus.subscribe_window_empty");
    if (!view) return Subscribed::NoViewReference;
    on_empty.push_back(std::move(fn));
    return Subscribed::Yes;
  }

  // The view removes its last root inside an update and reports it from there.
  void remove_all_roots(kit::App& app) {
    // Held to the end of the method, so the callbacks and the check below run inside the update.
    // The model must exist already, for example after a root was added.
    kit::App::UpdateScope update(app);
    model->roots.clear();
    // Walks a copy, since a callback that closes the window clears on_empty and would break the
    // loop.
    for (auto& fn : std::vector(on_empty)) fn(app);
    closed_during_update = !open;
  }
  bool closed_during_update = false;

 private:
  // Makes the model once and returns the same one from then on, so a test can compare pointers to
  // it.
  FakeRootsModel& get_or_init(kit::App&) {
    if (!model) model = std::make_shared<FakeRootsModel>();
    return *model;
  }
  CallLog& log_;
};

class FakePopup : public CreateCellPopupManager {
 public:
  explicit FakePopup(CallLog& log) : log_(log) {}
  std::vector<kit::Point> positions;
  std::vector<std::string> texts;
  // While true, a late text is logged but not stored; the next popup resets it.
  bool closed_by_user = false;

  Result<PopupHandle> show_loading_popup(kit::Point position, kit::App&) override {
    log_.add("popup.show_loading_popup");
    positions.push_back(position);
    closed_by_user = false;
    // The position is stored first, so handles count from 1: the first popup gets 1, the second 2.
    return PopupHandle{kit::AnyWindowHandle(static_cast<kit::WindowId>(positions.size()))};
  }
  void set_selected_text(const PopupHandle&, std::string text, kit::App&) override {
    log_.add("popup.set_selected_text");
    if (!closed_by_user) texts.push_back(std::move(text));
  }

 private:
  CallLog& log_;
};

class FakeSettings : public SettingsWindowManager {
 public:
  explicit FakeSettings(CallLog& log) : log_(log) {}
  std::vector<kit::Window*> sources;
  std::optional<std::string> refuse;

  bool is_open() const override { return !sources.empty(); }
  Result<void> open_or_focus_settings_window(kit::Window* source, kit::App&) override {
    log_.add(source ? "settings.open_or_focus(window)" : "settings.open_or_focus(none)");
    sources.push_back(source);
    if (refuse) return base::fail("{}", *refuse);
    return {};
  }

 private:
  CallLog& log_;
};

// A state of its own (not the process-wide one) with the fakes installed.
struct FakeShell {
  // Declared first because the log refers to the state and the fakes refer to the log; members are
  // built in this order and destroyed in reverse.
  SharedState state{"test global state"};
  CallLog log{state};
  std::shared_ptr<FakeMainWindow> main = std::make_shared<FakeMainWindow>(log);
  std::shared_ptr<FakeFocusWindow> focus = std::make_shared<FakeFocusWindow>(log);
  std::shared_ptr<FakePopup> popup = std::make_shared<FakePopup>(log);
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>(log);

  FakeShell() {
    auto guard = state.lock();
    (*guard)->main_window_manager = main;
    (*guard)->focus_window_manager = focus;
    (*guard)->create_cell_popup_manager = popup;
    (*guard)->settings_window_manager = settings;
  }
  // Makes the next lock report poisoning, as after a holder that threw.
  void poison() {
    // The exception leaves the state marked and is swallowed here, so the test itself goes on.
    try {
      (void)state.with([](GlobalState&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace ulvane::app::state::testing
