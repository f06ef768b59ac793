/*
 * Builds the configuration and publishes it through one atomic pointer. init_config must succeed
 * before the first get_config; after that, readers need no lock, because the object is neither
 * replaced nor freed.
 */
#include "src/config/config.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace ulvane::config {

using base::fail;

namespace {

std::atomic<const Config*> g_config{nullptr};

}  // namespace

Result<Config> Config::create(bool debug) {
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return create_in(*home, debug);
}

Result<Config> Config::create_in(const std::filesystem::path& home, bool debug) {
  Config config;
  config.data_dir = data_dir_in(home);
  // May create folders and migrate data, so building a Config touches the disk even if it is never
  // stored.
  auto database = prepare_database(config.data_dir, debug, std::cerr);
  if (!database) return std::move(database).take_error();
  config.database_path = std::move(*database);
  config.app_name = "ulvane";
  config.debug = debug;
  return config;
}

Result<void> init_config(Config config) {
  auto stored = std::make_unique<Config>(std::move(config));
  const Config* expected = nullptr;
  // Only the caller that finds null stores its pointer, even when two race. The loser's copy is
  // freed by the unique_ptr.
  if (!g_config.compare_exchange_strong(expected, stored.get())) {
    return fail("Configuration already initialized");
  }
  stored.release();  // lives as long as the process
  return {};
}

const Config& get_config() {
  const Config* config = g_config.load();
  if (config == nullptr) {
    std::fputs("Configuration not initialized. Call init_config() first.\n", stderr);
    std::abort();
  }
  return *config;
}

const Config* try_get_config() {
  return g_config.load();
}

}  // namespace ulvane::config
