#pragma once
// Start-up of the HTTP API server: the port probe, the cell service, the change broadcaster, and
// the server thread with its I/O pool serving the loopback listener and, when the machine has a
// Tailscale address, a second listener there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/src/http/router.hpp"
#include "server/src/http/state.hpp"
#include "server/src/result.hpp"

namespace ulv_server::http {

// Bodies above this size are refused with 413.
inline constexpr std::uint64_t kBodyLimit = 2'097'152;
// A request head above this size is refused with 431, a request line above the target limit
// with 400.
inline constexpr std::uint32_t kHeaderLimit = 16'384;
inline constexpr std::size_t kTargetLimit = 8'192;

// Checks the port, opens the database and starts the server thread. Returns once the thread
// runs; the listener may not be bound yet (callers poll the health endpoint).
Result<void> start_web_server(std::string db_path, std::uint16_t port,
                              std::optional<std::string> static_dir);

struct StartedServer {
  std::uint16_t port = 0;  // the bound loopback port
  std::shared_ptr<events::EventBroadcaster> broadcaster;  // the one its event streams follow
};

// The same, but waits until the loopback listener is bound; port 0 picks a free one. Used by
// tests and the stand-alone program.
Result<StartedServer> start_web_server_and_wait(std::string db_path, std::uint16_t port,
                                                std::optional<std::string> static_dir,
                                                ServerLimits limits = {});

// The machine's Tailscale IPv4 address as `tailscale ip -4` prints it, or nothing. The command
// gets 5 s; a command that hangs is killed.
std::optional<std::string> detect_tailscale_ip();

class WebServer {
 public:
  WebServer(std::optional<std::string> static_dir,
            std::shared_ptr<cell_manager::WebCellManager> cell_manager,
            std::shared_ptr<events::EventBroadcaster> broadcaster, std::uint16_t port,
            ServerLimits limits = {});

  // Serves until the process ends; fails only when the loopback address cannot be bound.
  // `on_bound` receives the bound loopback port (or 0 when binding failed).
  Result<void> run(std::function<void(std::uint16_t)> on_bound = {});

  std::shared_ptr<Router> build_router() const;

 private:
  std::optional<std::string> static_dir_;
  std::shared_ptr<cell_manager::WebCellManager> cell_manager_;
  std::shared_ptr<events::EventBroadcaster> broadcaster_;
  std::uint16_t port_;
  ServerLimits limits_;
};

}  // namespace ulv_server::http
