#pragma once
// How many rows the blob table of a database file holds, read on a connection of its own.

#include <filesystem>

#include <sqlite3.h>

namespace ulvane::backend::clipboard {

inline int blob_rows(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM blobs", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      count = sqlite3_column_int(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return count;
}

}  // namespace ulvane::backend::clipboard
