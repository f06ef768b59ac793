#pragma once
// The start-up sequence: what runs once the application has finished launching, in this order:
// the process-wide managers, the HTTP server (embedded, or one already running), the active
// server's clients and event stream, the theme, the global state with its background work,
// the listeners, the hot key and key map, the window handlers, the main window and the menu.
//
// Each step is a call on `StartupSteps`, so the order, the messages and the exit codes are
// tested without a display; `DesktopSteps` (desktop_steps.hpp) is the real program's set.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/result.hpp"
#include "kit/app.hpp"
#include "src/app/state/global_state.hpp"

namespace ulvane::main {

inline constexpr std::uint16_t kServerPort = 3000;
inline constexpr std::uint32_t kServerWaitAttempts = 40;
inline constexpr std::uint64_t kServerWaitDelayMs = 50;
inline constexpr const char* kStaticWebDir = "web/dist";

class StartupSteps {
 public:
  virtual ~StartupSteps() = default;

  virtual base::Result<void> init_blob_manager(kit::App& app) = 0;
  virtual void init_toast_container(kit::App& app) = 0;
  virtual base::Result<void> init_cell_manager(kit::App& app) = 0;
  virtual base::Result<void> init_trace_manager(kit::App& app) = 0;

  // The port the embedded server takes and the clients first try.
  virtual std::uint16_t server_port() { return kServerPort; }
  virtual bool is_directory(const std::string& path) = 0;
  virtual base::Result<void> start_web_server(std::uint16_t port,
                                              std::optional<std::string> static_dir) = 0;
  virtual base::Result<void> init_api_client(std::uint16_t port) = 0;
  // Gives up after `attempts` × `delay_ms` in all, however long each probe takes.
  virtual bool wait_for_server(std::uint32_t attempts, std::uint64_t delay_ms) = 0;

  virtual std::string active_server_url() = 0;
  // The text the active URL is compared with to tell the local server.
  virtual std::string default_server_url() = 0;
  // A client of its own for the cell manager.
  virtual base::Result<void> set_cell_manager_client(kit::App& app, const std::string& url) = 0;
  virtual base::Result<void> init_api_client_with_url(const std::string& url) = 0;
  virtual void start_event_task(kit::App& app, const std::string& url) = 0;

  virtual void init_themes(kit::App& app) = 0;

  // Under the global-state lock: the window managers and the clipboard watcher.
  virtual void install_window_managers(app::state::GlobalState& state, kit::App& app) = 0;
  virtual void ensure_clipboard_watcher(app::state::GlobalState& state) = 0;
  // After the lock is released (they lock it themselves).
  virtual void start_clipboard_monitoring(kit::App& app) = 0;
  // False when the URL queue's receiver was already taken.
  virtual bool start_url_task(kit::App& app) = 0;

  virtual base::Result<void> start_input_listener() = 0;
  virtual void init_window_requests(kit::App& app) = 0;
  virtual void init_hotkey(kit::App& app, bool debug) = 0;
  virtual void init_key_bindings(kit::App& app) = 0;
  virtual void install_open_main_window_handler(kit::App& app) = 0;
  virtual void start_selection_capture(kit::App& app) = 0;
  virtual void install_quit_handler(kit::App& app) = 0;
  virtual void set_menu(kit::App& app) = 0;
  virtual void activate(kit::App& app) = 0;
};

// Runs every step in order; the main window is opened through the state's manager. Returns the code the process must exit with when start-up cannot go
// on (the reason is on `err` and in the log), or none when the client runs (also after the
// early return on a poisoned global-state lock, which leaves a client without windows).
std::optional<int> start_gui(StartupSteps& steps, bool debug, kit::App& app,
                             app::state::SharedState& state, std::ostream& err);

}  // namespace ulvane::main
