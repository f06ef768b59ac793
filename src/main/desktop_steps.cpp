/*
 * Carries out the client's start-up steps against the real system, mostly by passing the App, the
 * shared state and the port on to the subsystem concerned. Steps that return a Result leave the
 * failure to the caller, while a missing clipboard, selection or theme is only logged. Order
 * matters: the cell manager must exist before it is given a client, and the theme step creates the
 * registry that the delayed grammar compile looks up. One PRIMARY reader serves both the window
 * managers and the requests made without a window.
 */
#include "src/main/desktop_steps.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "kit/editor/editor_view.hpp"
#include "server/src/http/server.hpp"
#include "src/api/event_subscriber.hpp"
#include "src/api/global_client.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/events/mouse_listener.hpp"
#include "src/app/hotkey/hotkey.hpp"
#include "src/app/selection/selection_capture.hpp"
#include "src/app/settings/app_settings.hpp"
#include "src/app/url_handler/url_queue.hpp"
#include "src/app/window/window.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/trace_manager.hpp"
#include "src/config/config.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/languages/assets.hpp"
#include "src/languages/language_registry.hpp"
#include "src/languages/themes.hpp"
#include "src/logging/logging.hpp"
#include "src/main/app_menu.hpp"
#include "src/main/sse_event_task.hpp"
#include "src/main/url_task.hpp"
#include "src/main/window_managers.hpp"
#include "src/platform/clipboard/x11_clipboard.hpp"
#include "src/platform/selection/x11_primary_selection.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/dependency_picker/dependency_picker.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/sidebar.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "src/ui/settings_window/settings_window.hpp"
#include "src/ui/tasks/task_overview.hpp"
#include "src/ui/toasts/toasts.hpp"

namespace ulvane::main {

namespace {

constexpr const char* kTarget = "ulvane";
// The theme the client starts with, from the embedded theme files.
constexpr const char* kLightThemeName = "Ulvane Light";
std::shared_ptr<spdlog::logger> log() {
  return logging::logger(kTarget);
}

// Compiles every grammar's queries on the pool once start-up has drawn its first frames, so the
// first cell editor finds them ready while start-up shares its cores with none of it. A view
// that needs one sooner compiles it itself.
struct CompileGrammars {
  bool operator()(std::shared_ptr<const languages::LanguageRegistry> registry) const {
    for (const auto& name : registry->names())
      if (auto grammar = registry->find(name)) grammar->compile_queries();
    return true;
  }
};

constexpr kit::Duration kCompileGrammarsAfter{1000};

// The registry is looked up when the timer fires, not when it is set, and with none installed
// nothing is compiled. The pool job gets a shared, const registry, which stays alive until the job
// is done.
void compile_grammars_in_background(kit::App& app) {
  app.timer(kCompileGrammarsAfter, [](kit::App& app) {
       std::shared_ptr<const languages::LanguageRegistry> registry =
           languages::get_global_language_registry();
       if (!registry) return;
       app.spawn_background(std::move(registry), CompileGrammars{}, [](bool, kit::App&) {})
           .detach();
     }).detach();
}

}  // namespace

// PRIMARY on a connection of its own, opened once so that it sees every owner change from
// start-up on; reads come from the pool one at a time.
struct DesktopSteps::Selection {
  // Held for the whole of an open or a read, so a second reader waits until the first is done with
  // the connection.
  std::mutex mutex;
  std::unique_ptr<platform::X11PrimarySelection> primary;

  // The caller must hold `mutex`. A live connection is kept; a missing or lost one is replaced
  // only once the new one is open, so a failed attempt leaves `primary` as it was and the next
  // call tries again.
  base::Result<void> open_locked() {
    if (primary && !primary->lost()) return {};
    auto opened = platform::X11PrimarySelection::open("");
    if (!opened) return std::move(opened).take_error();
    primary = std::move(*opened);
    return {};
  }
  // At start-up, so that the first F1 finds the connection made.
  void open() {
    std::lock_guard hold(mutex);
    if (auto opened = open_locked(); !opened)
      log()->warn("The selection will not reach quick capture: {}", opened.error());
  }
  // Reconnects first if the connection was lost or the attempt at start-up failed, so an early
  // failure does not disable quick capture for good. The mutex stays held while the text is
  // awaited, with a limit of 500 ms.
  base::Result<std::string> read() {
    std::lock_guard hold(mutex);
    if (auto opened = open_locked(); !opened) return std::move(opened).take_error();
    // What is selected now, however long ago: F1 offers the current selection.
    return primary->read_text(std::chrono::milliseconds(500));
  }
};

bool wait_for_server_within(std::uint32_t attempts, std::uint64_t delay_ms) {
  using Clock = std::chrono::steady_clock;
  const auto delay = std::chrono::milliseconds(delay_ms);
  // The budget is fixed before the first probe, so slow probes shorten the pauses instead of
  // adding to them. With 3 attempts and 100 ms the deadline is 300 ms away: if the first probe
  // takes 250 ms, the pause after it is 50 ms, not 100. With 0 attempts the loop never runs and
  // the answer is false.
  const auto deadline = Clock::now() + delay * attempts;
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    if (api::is_api_available()) {
      log()->info("✅ Web server is ready (attempt {})", attempt);
      return true;
    }
    // Checked after the probe, so a delay of 0 still gets one probe, and the pause computed below
    // is always positive.
    const auto now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(delay, deadline - now));
  }
  log()->warn("⚠️ Web server not ready after {} ms", delay_ms * attempts);
  return false;
}

void register_all_actions(kit::ActionRegistry& registry) {
  actions::register_application_actions(registry);
  register_menu_actions(registry);
  ui::cells_editor::register_cells_editor_actions(registry);
  ui::main_window::sidebar::register_sidebar_actions(registry);
}

// The selection starts without a connection; init_window_requests opens it. `state` is kept by
// reference and captured by callbacks and a detached thread, so it must outlive those too, not
// just this object.
DesktopSteps::DesktopSteps(app::state::SharedState& state, std::uint16_t port)
    : state_(state), port_(port), selection_(std::make_shared<Selection>()) {}

// Defined here, where MouseListener and Hotkey are complete types: the header only declares them,
// and a unique_ptr needs the full type to delete its object.
DesktopSteps::~DesktopSteps() = default;

base::Result<void> DesktopSteps::init_blob_manager(kit::App& app) {
  return backend::init_global_blob_manager(app);
}

void DesktopSteps::init_toast_container(kit::App& app) {
  ui::toasts::init_global_toast_container(app);
}

// Must run before set_cell_manager_client, which fetches this manager to give it a client.
base::Result<void> DesktopSteps::init_cell_manager(kit::App& app) {
  backend::init_global_cell_manager(app);
  return {};
}

base::Result<void> DesktopSteps::init_trace_manager(kit::App& app) {
  return backend::init_global_trace_manager(app);
}

// The error_code overload gives false instead of throwing when the path is missing or cannot be
// examined.
bool DesktopSteps::is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

base::Result<void> DesktopSteps::start_web_server(std::uint16_t port,
                                                  std::optional<std::string> static_dir) {
  // Returns once the listener is bound, so the first health check finds it: polling a server
  // still binding would cost a whole retry delay of the start.
  auto started = ulv_server::http::start_web_server_and_wait(
      config::get_config().database_path.string(), port, std::move(static_dir));
  // The message is passed as an argument rather than as the format, so braces in it are printed as
  // they stand.
  if (!started) return base::fail(base::ErrorKind::io, "{}", started.error());
  return {};
}

base::Result<void> DesktopSteps::init_api_client(std::uint16_t port) {
  return api::init_global_api_client(port);
}

bool DesktopSteps::wait_for_server(std::uint32_t attempts, std::uint64_t delay_ms) {
  return wait_for_server_within(attempts, delay_ms);
}

std::string DesktopSteps::active_server_url() {
  return app::settings::reachable_server_url(app::settings::app_settings().get_active_server_url(),
                                             port_);
}

std::string DesktopSteps::default_server_url() {
  return app::settings::reachable_server_url(app::settings::kLocalServerUrl, port_);
}

base::Result<void> DesktopSteps::set_cell_manager_client(kit::App& app, const std::string& url) {
  // The cell manager gets a client of its own, apart from the process-wide one. If none can be
  // made from the URL, the step ends with the manager untouched and nothing prefetched.
  auto client = api::ApiClient::create(url);
  if (!client) return std::move(client).take_error();
  backend::global_cell_manager(app).set_api_client(std::move(*client));
  // The main window opens the last page once the rest of start-up is done; its trees are read
  // meanwhile.
  ui::main_window::prefetch_last_page(config::get_config().database_path, app);
  return {};
}

base::Result<void> DesktopSteps::init_api_client_with_url(const std::string& url) {
  return api::init_global_api_client_with_url(url);
}

void DesktopSteps::start_event_task(kit::App& app, const std::string& url) {
  start_sse_event_task(app, state_, api::start_event_subscriber_with_url(url));
}

void DesktopSteps::init_themes(kit::App& app) {
  auto themes = languages::load_themes(languages::EmbeddedAssets());
  // Points into `themes`, so it is valid only within this method. If two themes carry the name,
  // the last one wins.
  const languages::LoadedTheme* light = nullptr;
  for (const auto& theme : themes)
    if (theme.ui.name == kLightThemeName) light = &theme;
  if (!light) {
    log()->warn("Could not load the theme \"{}\"; using the built-in light colours",
                kLightThemeName);
    // The fallback still creates the registry, with a default syntax theme, so that code looking
    // it up finds one and the grammars are compiled as usual.
    languages::install_theme(app, kit::Theme::light());
    languages::init_global_language_registry(std::make_shared<kit::syntax::SyntaxTheme>());
    compile_grammars_in_background(app);
    return;
  }
  languages::install_theme(app, light->ui);
  languages::init_global_language_registry(light->syntax);
  if (auto registry = languages::get_global_language_registry()) {
    registry->set_theme(light->syntax);
    log()->info("Language registry theme set to {}", kLightThemeName);
  }
  compile_grammars_in_background(app);
}

void DesktopSteps::install_window_managers(app::state::GlobalState& state, kit::App&) {
  // The callback gets its own share of the reader instead of `this`, so the reader lives as long
  // as the callback does.
  auto selection = selection_;
  main::install_window_managers(
      state, state_, [selection] { return selection->read(); }, port_);
}

void DesktopSteps::ensure_clipboard_watcher(app::state::GlobalState& state) {
  // A watcher that is already there is kept, since emplacing a new one would destroy it and its
  // state.
  if (!state.clipboard_watcher) state.clipboard_watcher.emplace();
}

void DesktopSteps::start_clipboard_monitoring(kit::App& app) {
  auto source = platform::X11Clipboard::open("", backend::clipboard::kMaxImageBytes);
  if (!source) {
    log()->warn("Clipboard watch not started: {}", source.error());
    return;
  }
  app::state::start_clipboard_monitoring(state_, app, std::move(*source));
}

bool DesktopSteps::start_url_task(kit::App& app) {
  auto receiver = app::url_handler::take_url_receiver();
  // Without a receiver no task is started, and false tells the caller so.
  if (!receiver) return false;
  start_url_queue_task(app, state_, std::move(*receiver));
  return true;
}

base::Result<void> DesktopSteps::start_input_listener() {
  // std::thread reports a thread it cannot start by throwing std::system_error; turned into a
  // Result, it reaches the caller like any other failed step. The member is assigned only on
  // success.
  try {
    mouse_listener_ = app::events::MouseListener::start({});
  } catch (const std::system_error& e) {
    return base::fail(base::ErrorKind::io, "{}", e.what());
  }
  return {};
}

void DesktopSteps::init_window_requests(kit::App& app) {
  selection_->open();
  auto selection = selection_;
  app::window::init_without_window(state_, app, [selection] { return selection->read(); });
}

// The returned handle is kept in a member so that it outlasts this call. The callback captures the
// shared state, not this object.
void DesktopSteps::init_hotkey(kit::App&, bool) {
  // F1 is grabbed in debug mode too.
  hotkey_ = app::hotkey::start_hotkey("", [&state = state_] {
    app::window::show_create_cell_popup(state);
  });
}

void install_key_bindings(kit::App& app) {
  // The assignments only collect the binders; init_key_bindings is what puts them to use, so their
  // order here has no effect.
  key_bindings::Binders binders;
  binders.editor = [](kit::App& app) { app.bind_keys(kit::editor::editor_key_bindings()); };
  binders.cells_editor = ui::cells_editor::init_cells_editor_key_bindings;
  binders.search_panel = ui::search_panel::init_search_panel_key_bindings;
  binders.settings_window = ui::settings_window::init_settings_window_key_bindings;
  binders.task_overview_popover = ui::tasks::init_task_overview_key_bindings;
  binders.dependency_picker = ui::dependency_picker::init_dependency_picker_key_bindings;
  binders.sidebar = ui::main_window::sidebar::init;
  binders.main_window = ui::main_window::init;
  key_bindings::init_key_bindings(app, binders);
}

void DesktopSteps::init_key_bindings(kit::App& app) {
  install_key_bindings(app);
}

void DesktopSteps::install_open_main_window_handler(kit::App& app) {
  main::install_open_main_window_handler(app, state_);
}

void DesktopSteps::start_selection_capture(kit::App&) {
  auto services =
      app::selection::X11SelectionServices::open("", std::chrono::milliseconds(300),
                                                 std::chrono::milliseconds(2000));
  if (!services) {
    log()->warn("Text-selection capture not started: {}", services.error());
    return;
  }
  // Subscribed before the thread starts, so the subscription exists by the time this step returns.
  // The detached thread then owns both the receiver and the services.
  auto receiver = app::events::global_event_bus().subscribe_mouse();
  std::thread([receiver = std::move(receiver), services = std::move(*services),
               &state = state_]() mutable {
    app::selection::run_selection_capture(receiver, *services,
                                          [&state] { app::window::show_create_cell_popup(state); });
  }).detach();
}

void DesktopSteps::install_quit_handler(kit::App& app) {
  main::install_quit_handler(app);
}

void DesktopSteps::set_menu(kit::App& app) {
  set_application_menu(app);
}

void DesktopSteps::activate(kit::App& app) {
  app.platform().activate(true);
}

}  // namespace ulvane::main
