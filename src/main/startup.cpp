/*
 * Runs the client's start-up as one fixed list of calls on StartupSteps and decides, step by step,
 * whether a failure ends the process or is only logged. Most results are checked at once: a fatal
 * one goes through stop, which yields exit code 1, while the rest leave a warning and the sequence
 * goes on. The local server comes first, then the clients that talk to it, then the event task,
 * and only then the state's managers and the windows that use them.
 */
#include "src/main/startup.hpp"

#include <fmt/format.h>

#include "src/logging/logging.hpp"
#include "src/main/app_menu.hpp"

namespace ulvane::main {

namespace {

constexpr const char* kTarget = "ulvane";

std::shared_ptr<spdlog::logger> log() {
  return logging::logger(kTarget);
}

// One line on standard error (and nothing else), for a start-up that cannot go on.
int stop(std::ostream& err, const std::string& message) {
  err << message << '\n';
  // Flushed at once, because the caller is expected to end the process with the returned code.
  err.flush();
  return 1;
}

// A poisoned lock skips the main window without a word.
void open_main_window(kit::App& app, app::state::SharedState& state) {
  if (state.is_poisoned()) return;
  // A window that fails to open is no reason to stop: the warning is logged and the steps after it
  // still run.
  if (auto opened = open_main_window_and_sync(state, app); !opened)
    log()->warn("Failed to auto-open main window: {}", opened.error());
}

}  // namespace

// An empty optional means "keep running" and a number is the exit code, so each early return must
// pick the right one of the two.
std::optional<int> start_gui(StartupSteps& steps, bool debug, kit::App& app,
                             app::state::SharedState& state, std::ostream& err) {
  if (auto made = steps.init_blob_manager(app); !made)
    return stop(err, fmt::format("Failed to initialize global BlobManager: {}", made.error()));
  steps.init_toast_container(app);
  if (auto made = steps.init_cell_manager(app); !made)
    return stop(err, fmt::format("Failed to initialize global CellManager: {}", made.error()));
  if (auto made = steps.init_trace_manager(app); !made)
    return stop(err, fmt::format("Failed to initialize global TraceManager: {}", made.error()));

  // The embedded server, or one that already answers on the port.
  const std::uint16_t port = steps.server_port();
  std::optional<std::string> static_dir;
  if (steps.is_directory(kStaticWebDir)) {
    log()->info("📁 Detected web/dist, serving web frontend from disk");
    static_dir = kStaticWebDir;
  }
  // Remembers whose server is in use, since a failed wait further down is explained differently
  // for our own server and for a foreign one.
  bool embedded = false;
  if (auto started = steps.start_web_server(port, static_dir); started) {
    log()->info("✅ Embedded web server started on port {}", port);
    embedded = true;
  } else if (debug) {
    // A server already on the port serves the normal database: the client would read and write
    // it while its own pages and blobs go to the debug one.
    log()->error("Debug mode cannot start its own server on port {}: {}", port, started.error());
    return stop(err, fmt::format("Debug mode needs its own server on port {}, but it could not "
                                 "start: {}. Quit the program that holds the port and try again.",
                                 port, started.error()));
  } else {
    log()->warn("⚠️ Could not start embedded web server: {}. Will try to use existing server on "
                "port {}.",
                started.error(), port);
  }

  if (auto client = steps.init_api_client(port); !client)
    return stop(err, fmt::format("Failed to initialize API client: {}", client.error()));
  // With 40 attempts of 50 ms the wait ends after about 2 seconds. It applies to an embedded
  // server too, because a successful start does not yet mean that it answers.
  if (!steps.wait_for_server(kServerWaitAttempts, kServerWaitDelayMs)) {
    if (embedded) {
      log()->error("Embedded web server failed to become ready");
      return stop(err, "Embedded web server failed to become ready");
    }
    log()->error("No web server available on port {} - cannot continue", port);
    return stop(err, fmt::format("No web server available on port {}. Please start ulv-server "
                                 "or free the port.",
                                 port));
  }
  if (!embedded) log()->info("✅ Connected to existing server on port {} (not embedded)", port);

  // Every cell operation goes to the active server from here on.
  const std::string url = steps.active_server_url();
  log()->info("Active server URL from settings: {}", url);
  if (auto client = steps.set_cell_manager_client(app, url); !client)
    return stop(err,
                fmt::format("Failed to create API client for active server: {}", client.error()));
  // The comparison is on plain text, so a URL that differs only by a trailing slash counts as
  // another server and gets its own global client.
  if (url != steps.default_server_url()) {
    if (auto switched = steps.init_api_client_with_url(url); !switched)
      log()->warn("Failed to switch global API client to {}: {}", url, switched.error());
  }
  log()->info("✅ CellManager API client configured ({})", url);
  steps.start_event_task(app, url);

  steps.init_themes(app);

  {
    // The inner block exists to end the guard's life: the clipboard monitoring started right after
    // it takes the same lock itself.
    auto guard = state.lock();
    if (!guard) {
      log()->error("Failed to acquire global state lock");
      // Not an exit code: the process goes on with what was started above, and none of the steps
      // below run.
      return std::nullopt;
    }
    steps.install_window_managers(**guard, app);
    steps.ensure_clipboard_watcher(**guard);
  }
  steps.start_clipboard_monitoring(app);
  if (steps.start_url_task(app))
    log()->info("URL processing task started");
  else
    log()->warn("Failed to take URL receiver - URL processing will not work");

  if (auto listening = steps.start_input_listener(); !listening)
    return stop(err, fmt::format("failed to spawn thread: {}", listening.error()));
  steps.init_window_requests(app);
  steps.init_hotkey(app, debug);
  steps.init_key_bindings(app);
  steps.install_open_main_window_handler(app);
  steps.start_selection_capture(app);
  // Relies on the main window manager put into the state under the lock above, so it cannot move
  // ahead of that block.
  open_main_window(app, state);
  steps.install_quit_handler(app);
  steps.set_menu(app);
  steps.activate(app);
  return std::nullopt;
}

}  // namespace ulvane::main
