#pragma once
// The main window's own connections to the local database file: one per operation, closed when
// it ends. The embedded server writes to the same file, so each connection waits on its locks
// for a while instead of failing at once, and never creates the file: a missing database is an
// error, not a fresh empty one.

#include <filesystem>
#include <optional>
#include <utility>

#include "server/src/db/connection.hpp"
#include "server/src/db/transaction.hpp"

namespace ulvane::ui::main_window {

inline constexpr int kLocalBusyTimeoutMs = 5000;

// The configured database file; none before the configuration exists.
std::optional<std::filesystem::path> configured_database_path();

base::Result<ulv_server::db::Connection> open_local_database(const std::filesystem::path& path);

// Runs `work(conn)` in a transaction that takes the write lock at its start, waiting for it
// within the busy timeout. A plain transaction that reads first and writes later cannot wait:
// when the server wrote in between, its write fails at once with "database is locked".
template <typename F>
auto in_write_transaction(ulv_server::db::Connection& conn, F&& work) {
  return ulv_server::db::in_transaction(conn, ulv_server::db::TransactionMode::Immediate,
                                        std::forward<F>(work));
}

}  // namespace ulvane::ui::main_window
