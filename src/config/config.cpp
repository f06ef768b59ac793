#include "src/config/config.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "src/migration/legacy_migration.hpp"

namespace ulvane::config {

using base::fail;

namespace {

std::atomic<const Config*> g_config{nullptr};

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else
      return false;
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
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
  if (!parent.empty() && parent != dir) ULV_TRY(create_private_dirs(parent));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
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

Result<Config> Config::create(bool debug) {
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return create_in(*home, debug);
}

Result<Config> Config::create_in(const std::filesystem::path& home, bool debug) {
  Config config;
  config.data_dir = data_dir_in(home);
  ULV_TRY(create_private_dirs(config.data_dir));
  config.database_path = config.data_dir / database_file_name(debug);
  auto legacy_path = config.data_dir / legacy_file_name(debug);
  // Its outcome is reported on standard error and never stops start-up.
  (void)db_migration::migrate_if_needed(legacy_path, config.database_path);
  config.app_name = "ulvane";
  config.debug = debug;
  return config;
}

Result<void> init_config(Config config) {
  auto stored = std::make_unique<Config>(std::move(config));
  const Config* expected = nullptr;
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
