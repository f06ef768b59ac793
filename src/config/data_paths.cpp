/*
 * Works out where the data lives and prepares it for opening. The home folder comes from the
 * environment, the data folder is a fixed path below it, and the debug flag picks a separate pair
 * of file names, so debug runs leave the normal database alone. Folder errors are returned to the
 * caller.
 */
#include "src/config/data_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "src/migration/legacy_migration.hpp"

namespace ulvane::config {

using base::fail;

namespace {

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t length = base::utf8_sequence_length(text, i);
    // Zero is taken as an invalid sequence; adding it to `i` would also loop forever.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> usable_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  auto parent = dir.parent_path();
  // Parents come first. The recursion stops at a folder that exists, at the empty parent of a
  // relative path, or at the root, which is its own parent.
  if (!parent.empty() && parent != dir) ULV_TRY(create_private_dirs(parent));
  // EEXIST is let through because another process may have created the folder since the check
  // above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  // Tells a folder made by someone else from a plain file of the same name, which also gives
  // EEXIST.
  if (!std::filesystem::is_directory(dir, ec)) return fail(std::strerror(ENOTDIR));
  return {};
}

Result<std::filesystem::path> home_dir() {
  if (auto home = usable_variable("HOME")) return std::filesystem::path(*home);
  if (auto profile = usable_variable("USERPROFILE")) return std::filesystem::path(*profile);
  return fail("Could not find home directory");
}

std::filesystem::path data_dir_in(const std::filesystem::path& home) {
  return home / ".kestrove" / "ulvane";
}

std::string database_file_name(bool debug) {
  return debug ? "cells-debug.sqlite" : "cells.sqlite";
}

std::string legacy_file_name(bool debug) {
  return debug ? "cells-debug.db" : "cells.db";
}

Result<std::filesystem::path> prepare_database(const std::filesystem::path& data_dir, bool debug,
                                               std::ostream& out) {
  // The folder has to exist before the migration can write the new database file into it.
  ULV_TRY(create_private_dirs(data_dir));
  auto database_path = data_dir / database_file_name(debug);
  (void)db_migration::migrate_if_needed(data_dir / legacy_file_name(debug), database_path, out);
  return database_path;
}

Result<std::filesystem::path> prepare_default_database(bool debug, std::ostream& out) {
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return prepare_database(data_dir_in(*home), debug, out);
}

}  // namespace ulvane::config
