// The program entry: command line, configuration (with the one-time legacy migration), logging,
// the hand-over to a client that already runs, then the windowed application, whose start-up
// sequence (src/main/startup.hpp) runs before its main loop.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "kit/gtk/gtk_platform.hpp"
#include "src/app/url_handler/client_instance.hpp"
#include "src/cli/command_line.hpp"
#include "src/config/config.hpp"
#include "src/languages/assets.hpp"
#include "src/logging/logging.hpp"
#include "src/main/app_menu.hpp"
#include "src/main/desktop_steps.hpp"
#include "src/main/process.hpp"
#include "src/main/server_port.hpp"
#include "src/migration/legacy_migration.hpp"

namespace {

using namespace ulvane;

constexpr const char* kTarget = "ulvane";

// Reopen requests from later starts arrive on the instance socket's thread, before or after
// the application exists; they go to the main thread once it does.
struct ReopenRelay {
  std::mutex mutex;
  std::function<void(std::function<void(kit::App&)>)> post;

  void reopen() {
    std::lock_guard hold(mutex);
    // Before the application runs, start-up opens the main window anyway.
    if (!post) return;
    post([](kit::App& app) {
      kit::App::UpdateScope scope(app);
      main::reopen_handler(app, app::state::global_state());
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto cli = main::parse_command_line(argc, argv, std::cout, std::cerr);
  if (!cli.args) return cli.exit_code;
  const bool debug = cli.args->debug;

  auto port = main::server_port_from_environment();
  if (!port) {
    std::cerr << port.error() << '\n';
    return 1;
  }

  auto config = config::Config::create(debug);
  if (!config) {
    std::cerr << fmt::format("Failed to initialize configuration: {}\n", config.error());
    return 1;
  }
  if (auto stored = config::init_config(std::move(*config)); !stored) {
    std::cerr << fmt::format("Failed to initialize configuration: {}\n", stored.error());
    return 1;
  }

  logging::init_tracing();
  if (auto failure = db_migration::take_failure_message()) {
    ULV_WARN("ulvane::db_migration", "{}", *failure);
  }
  main::ignore_sigpipe();
  // X11 asks no permission for reading selections, so there is no trust to ask for here.

  auto platform = kit::GtkPlatform::create();
  if (!platform) {
    std::cerr << fmt::format("Cannot open the display: {}. Without one, run ulv-server and use "
                             "the web client.\n",
                             platform.error());
    main::exit_process(1);
  }

  // One client per user: a later start brings the running one forward and ends.
  static ReopenRelay relay;
  std::optional<app::url_handler::ClientInstance> instance;
  if (auto socket = platform::default_instance_socket_path(); !socket) {
    ULV_WARN(kTarget, "No single-instance socket: {}", socket.error());
  } else if (auto claimed = app::url_handler::claim_client_instance(
                 *socket, [] { relay.reopen(); }, nullptr, main::open_urls_handler);
             !claimed) {
    ULV_WARN(kTarget, "Could not become the single instance: {}", claimed.error());
  } else if (claimed->handed_over()) {
    if (debug) {
      std::cerr << "Ulvane is already running. Debug mode needs a client and server of its own: "
                   "quit the running client first.\n";
      main::exit_process(1);
    }
    std::cout << "Ulvane is already running; it was asked to show its main window.\n";
    main::exit_process(0);
  } else {
    instance = std::move(*claimed);
  }

  auto& gtk = **platform;
  static kit::App app(gtk);
  // The views name their icons by asset path; the painter reads them from the program.
  gtk.set_asset_source(languages::asset_source());
  main::register_all_actions(app.actions());
  app.on_reopen([](kit::App& app) { main::reopen_handler(app, app::state::global_state()); });
  {
    std::lock_guard hold(relay.mutex);
    relay.post = app.main_thread_poster();
  }
  auto post = app.main_thread_poster();
  main::on_termination_signal([post] {
    post([](kit::App& app) {
      kit::App::UpdateScope scope(app);
      app.dispatch_action(std::make_unique<ulvane_menu::Quit>());
    });
  });

  static main::DesktopSteps steps(app::state::global_state(), *port);
  std::optional<int> failed;
  {
    kit::App::UpdateScope scope(app);
    failed = main::start_gui(steps, debug, app, app::state::global_state(), std::cerr);
  }
  if (failed) main::exit_process(*failed);

  gtk.run(app);
  main::exit_process(0);
}
