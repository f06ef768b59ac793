#pragma once
// The main window's own connections to the local database file: one per operation, closed when
// it ends. The embedded server writes to the same file, so each connection waits on its locks
// for a while instead of failing at once, and never creates the file: a missing database is an
// error, not a fresh empty one.

#include <filesystem>
#include <optional>

#include "server/src/db/connection.hpp"

namespace ulvane::ui::main_window {

inline constexpr int kLocalBusyTimeoutMs = 5000;

// The configured database file; none before the configuration exists.
std::optional<std::filesystem::path> configured_database_path();

base::Result<ulv_server::db::Connection> open_local_database(const std::filesystem::path& path);

}  // namespace ulvane::ui::main_window
