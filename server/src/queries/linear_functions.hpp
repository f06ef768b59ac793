#pragma once
// SQLite's instr(), replace() and the two-argument trim(), ltrim() and rtrim() compare their
// pattern at every position of the subject, so one call on two strings of a few MB runs for
// minutes, and nothing can stop a statement inside one call. These are the same functions with
// the same results in time linear in their arguments, for connections that run users' SQL.

#include <sqlite3.h>

namespace ulv_server::queries {

// Replaces the built-in functions on this connection; false when SQLite refused one.
bool install_linear_text_functions(sqlite3* db);

}  // namespace ulv_server::queries
