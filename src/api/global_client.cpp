/*
 * Guards one optional ApiClient with a reader-writer lock: probes take it shared, replacements
 * take it exclusively. The client is absent until an init function or reconnect_server has stored
 * one, and probes report false until then. A replacement is built first and assigned on success,
 * so a failed create leaves the previous client in place.
 */
#include "src/api/global_client.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "src/api/log.hpp"

namespace ulvane::api {

namespace {

struct GlobalApiClient {
  std::shared_mutex lock;
  std::optional<ApiClient> client;
};

GlobalApiClient& global_api_client() {
  static GlobalApiClient instance;
  return instance;
}

}  // namespace

Result<void> init_global_api_client(std::uint16_t port) {
  auto client = ApiClient::create(fmt::format("http://localhost:{}", port));
  if (!client) return std::move(client).take_error();
  auto& global = global_api_client();
  std::unique_lock lock(global.lock);
  global.client = std::move(*client);
  api_log()->info("Global API client initialized on port {}", port);
  return {};
}

Result<void> init_global_api_client_with_url(std::string_view url) {
  auto client = ApiClient::create(url);
  if (!client) return std::move(client).take_error();
  auto& global = global_api_client();
  std::unique_lock lock(global.lock);
  global.client = std::move(*client);
  api_log()->info("Global API client initialized with URL: {}", url);
  return {};
}

bool is_api_available() {
  auto& global = global_api_client();
  std::shared_lock lock(global.lock);
  // The probe runs with the shared lock held, so the client cannot be replaced under it; a
  // replacement waits for the probe to end.
  return global.client && global.client->is_server_running();
}

// Zero attempts return false without a probe. The sleep follows the last failed probe too: 3
// attempts with a delay of 200 ms sleep 600 ms in total before giving up.
bool wait_for_server(std::uint32_t max_attempts, std::uint64_t delay_ms) {
  for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
    if (is_api_available()) {
      api_log()->info("✅ Web server is ready (attempt {})", attempt);
      return true;
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  api_log()->warn("⚠️ Web server not ready after {} attempts", max_attempts);
  return false;
}

Result<void> reconnect_server(std::string_view url, const CellManagerClientSink& cell_manager) {
  api_log()->info("🔄 Reconnecting to server: {}", url);
  {
    auto& global = global_api_client();
    std::unique_lock lock(global.lock);
    auto client = ApiClient::create(url);
    if (!client) return std::move(client).take_error();
    global.client = std::move(*client);
  }
  // Built and handed over after the block above has released the lock, so the sink may itself call
  // is_api_available without blocking on it.
  auto own = ApiClient::create(url);
  if (!own) return std::move(own).take_error();
  if (cell_manager) cell_manager(std::move(*own));
  api_log()->info("✅ Reconnected to server: {}", url);
  return {};
}

}  // namespace ulvane::api
