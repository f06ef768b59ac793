#pragma once
// The tables a migrated database starts with: cells, blobs and app_data.

#include <sqlite3.h>

#include "server/src/util/result.hpp"

namespace ulvane::db_migration {

ulv_server::Result<void> init_target_schema(sqlite3* db);

}  // namespace ulvane::db_migration
