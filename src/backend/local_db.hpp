#pragma once
// The desktop's own connections to the data folder's database file, which the embedded server
// serves too: main thread only, waiting up to 5 s on the server's locks.

#include <filesystem>

#include "base/result.hpp"

struct sqlite3;

namespace ulvane::backend {

// Opens (creating when missing) the file and runs `create_table`; closes it again on failure.
base::Result<sqlite3*> open_local_connection(const std::filesystem::path& database_path,
                                             const char* create_table);

}  // namespace ulvane::backend
