#pragma once
// The start-up steps of the real desktop client: the process-wide managers, the embedded
// server, the X11 listeners and the windows. Everything it starts lives for the rest of the
// process, which ends with _exit (process.hpp) without tearing any of it down.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "src/main/startup.hpp"

namespace ulvane::app::events {
class MouseListener;
}
namespace ulvane::app::hotkey {
class Hotkey;
}

namespace ulvane::main {

// Probes the process-wide API client until it answers, `attempts` times `delay_ms` apart, but
// never past `attempts` × `delay_ms` in all: a listener that accepts and stays silent costs no
// more than that.
bool wait_for_server_within(std::uint32_t attempts, std::uint64_t delay_ms);

class DesktopSteps : public StartupSteps {
 public:
  explicit DesktopSteps(app::state::SharedState& state, std::uint16_t port = kServerPort);
  ~DesktopSteps() override;

  base::Result<void> init_blob_manager(kit::App& app) override;
  void init_toast_container(kit::App& app) override;
  base::Result<void> init_cell_manager(kit::App& app) override;
  base::Result<void> init_trace_manager(kit::App& app) override;
  std::uint16_t server_port() override { return port_; }
  bool is_directory(const std::string& path) override;
  base::Result<void> start_web_server(std::uint16_t port,
                                      std::optional<std::string> static_dir) override;
  base::Result<void> init_api_client(std::uint16_t port) override;
  bool wait_for_server(std::uint32_t attempts, std::uint64_t delay_ms) override;
  std::string active_server_url() override;
  std::string default_server_url() override;
  base::Result<void> set_cell_manager_client(kit::App& app, const std::string& url) override;
  base::Result<void> init_api_client_with_url(const std::string& url) override;
  void start_event_task(kit::App& app, const std::string& url) override;
  void init_themes(kit::App& app) override;
  void install_window_managers(app::state::GlobalState& state, kit::App& app) override;
  void ensure_clipboard_watcher(app::state::GlobalState& state) override;
  void start_clipboard_monitoring(kit::App& app) override;
  bool start_url_task(kit::App& app) override;
  base::Result<void> start_input_listener() override;
  void init_window_requests(kit::App& app) override;
  void init_hotkey(kit::App& app, bool debug) override;
  void init_key_bindings(kit::App& app) override;
  void install_open_main_window_handler(kit::App& app) override;
  void start_selection_capture(kit::App& app) override;
  void install_quit_handler(kit::App& app) override;
  void set_menu(kit::App& app) override;
  void activate(kit::App& app) override;

 private:
  struct Selection;

  app::state::SharedState& state_;
  std::uint16_t port_;
  std::shared_ptr<Selection> selection_;  // PRIMARY, read for quick capture
  std::unique_ptr<app::events::MouseListener> mouse_listener_;
  std::unique_ptr<app::hotkey::Hotkey> hotkey_;
};

// The program's key map: every subsystem's binder in start-up's order. Start-up and the tests
// that drive the program as a user does both build it here.
void install_key_bindings(kit::App& app);

// Registers every named action of the client (application, menu, cells editor, sidebar).
void register_all_actions(kit::ActionRegistry& registry);

}  // namespace ulvane::main
