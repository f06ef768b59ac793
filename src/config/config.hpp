#pragma once
// The configuration: where the data folder and the database file are. Built once at start-up
// (which also runs the one-time legacy migration) and stored in a write-once process slot.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace ulvane::config {

using base::Result;

struct Config {
  std::filesystem::path data_dir;
  std::filesystem::path database_path;
  std::string app_name;
  bool debug = false;

  // Finds the home folder (HOME, else USERPROFILE), then does what `create_in` does.
  static Result<Config> create(bool debug);
  // Creates the data folder under `home` when missing, migrates a legacy database file into
  // the database path when that is due, and returns the configuration.
  static Result<Config> create_in(const std::filesystem::path& home, bool debug);
};

// The value of HOME, else USERPROFILE; empty or non-UTF-8 values count as unset.
Result<std::filesystem::path> home_dir();

// Like `mkdir -p`, but every folder it creates is readable by the user alone. An existing
// folder is accepted as it is. The error is the system's text.
Result<void> create_private_dirs(const std::filesystem::path& dir);

std::filesystem::path data_dir_in(const std::filesystem::path& home);
std::string database_file_name(bool debug);
std::string legacy_file_name(bool debug);

// Fills the process-wide slot; fails with "Configuration already initialized" the second time.
Result<void> init_config(Config config);
// The stored configuration; ends the program when none is stored yet.
const Config& get_config();
// The stored configuration, or null, for readers that can do without it.
const Config* try_get_config();

}  // namespace ulvane::config
