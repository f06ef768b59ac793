/*
 * Looks up where the database lives and opens connections to it; callers get an empty path lookup
 * until a configuration exists, and a failed open comes back in the Result.
 */
#include "src/ui/main_window/local_db.hpp"

#include "src/config/config.hpp"

namespace ulvane::ui::main_window {

std::optional<std::filesystem::path> configured_database_path() {
  if (const auto* config = config::try_get_config()) return config->database_path;
  return std::nullopt;
}

base::Result<ulv_server::db::Connection> open_local_database(const std::filesystem::path& path) {
  ulv_server::db::OpenOptions options;
  options.create = false;
  options.busy_timeout_ms = kLocalBusyTimeoutMs;
  return ulv_server::db::Connection::open(path.string(), options);
}

}  // namespace ulvane::ui::main_window
