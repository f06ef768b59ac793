#pragma once
// The cell database's layout: creation, upgrades of older files and repair of old time texts.

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

// Creates and upgrades the schema on `conn`; every step is safe to repeat. Returns the first
// database error.
Result<void> init_database(db::Connection& conn);

}  // namespace ulv_server::queries
