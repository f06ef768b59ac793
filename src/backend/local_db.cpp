#include "src/backend/local_db.hpp"

#include <sqlite3.h>

namespace ulvane::backend {

base::Result<sqlite3*> open_local_connection(const std::filesystem::path& database_path,
                                             const char* create_table) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      database_path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error error{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), base::ErrorKind::io};
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // The server keeps the file in WAL mode so that readers and the one writer do not block each
  // other; a file the server has not opened yet is switched here the same way.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, create_table, nullptr, nullptr, nullptr) != SQLITE_OK) {
    base::Error error{sqlite3_errmsg(db), base::ErrorKind::io};
    sqlite3_close(db);
    return error;
  }
  return db;
}

}  // namespace ulvane::backend
