#pragma once
// The configuration: where the data folder and the database file are. Built once at start-up
// (which also runs the one-time legacy migration) and stored in a write-once process slot.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "src/config/data_paths.hpp"

namespace ulvane::config {

using base::Result;

struct Config {
  std::filesystem::path data_dir;
  std::filesystem::path database_path;
  std::string app_name;
  bool debug = false;

  // Finds the home folder (HOME, else USERPROFILE), then does what `create_in` does.
  static Result<Config> create(bool debug);
  // Prepares the database in the data folder under `home` (`prepare_database`) and returns
  // the configuration.
  static Result<Config> create_in(const std::filesystem::path& home, bool debug);
};

// Fills the process-wide slot; fails with "Configuration already initialized" the second time.
Result<void> init_config(Config config);
// The stored configuration; ends the program when none is stored yet.
const Config& get_config();
// The stored configuration, or null, for readers that can do without it.
const Config* try_get_config();

}  // namespace ulvane::config
