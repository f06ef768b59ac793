#pragma once
// Where the data folder and its files are, and getting the default database ready to open:
// the folder made private, the one-time legacy migration run. Shared by the desktop
// application and the stand-alone server, which open the same default database.

#include <filesystem>
#include <ostream>
#include <string>

#include "base/result.hpp"

namespace ulvane::config {

using base::Result;

// The value of HOME, else USERPROFILE; empty or non-UTF-8 values count as unset.
Result<std::filesystem::path> home_dir();

// Like `mkdir -p`, but every folder it creates is readable by the user alone. An existing
// folder is accepted as it is. The error is the system's text.
Result<void> create_private_dirs(const std::filesystem::path& dir);

std::filesystem::path data_dir_in(const std::filesystem::path& home);
std::string database_file_name(bool debug);
std::string legacy_file_name(bool debug);

// Creates `data_dir` when missing, migrates its legacy database file into the database file
// when that is due (reporting on `out`; its outcome never fails this call) and returns the
// database file's path. Every program must do this before it opens the database: one that
// created an empty database first would hide the legacy data for good.
Result<std::filesystem::path> prepare_database(const std::filesystem::path& data_dir, bool debug,
                                               std::ostream& out);
// The same in the data folder under the home folder.
Result<std::filesystem::path> prepare_default_database(bool debug, std::ostream& out);

}  // namespace ulvane::config
