#pragma once
// The servers the desktop may talk to and which one is active, kept in
// ~/.kestrove/ulvane/app_settings.json. Start-up reads the active URL once; the settings window
// lists, adds, removes and activates servers. Main thread only; the lock keeps the file and
// the in-memory list in step.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ulvane::app::settings {

using base::Result;

struct ServerEntry {
  std::string name;
  std::string url;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

struct AppSettings {
  std::vector<ServerEntry> servers;
  std::size_t active_server_index = 0;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The same text start-up uses for the local server, which it compares the active URL with.
inline constexpr std::string_view kLocalServerUrl = "http://localhost:3000";
inline constexpr std::uint16_t kLocalServerPort = 3000;

// Where a listed server is reached while the local server listens on `local_port`: the local
// server's usual URL names the local server, whatever port it listens on.
std::string reachable_server_url(std::string_view url, std::uint16_t local_port);

std::vector<ServerEntry> default_servers();

// HOME (or USERPROFILE)/.kestrove/ulvane/app_settings.json.
Result<std::filesystem::path> settings_file_path();

// The file's text for these settings: two-space indentation, no final newline.
std::string encode_settings(const AppSettings& settings);
// The settings in `text`, normalised (an empty list becomes the default list, an index past
// the end becomes 0). Any fault fails the whole read.
Result<AppSettings> decode_settings(std::string_view text);

// Reads the file at `path`; no file gives the defaults.
Result<AppSettings> load_settings(const std::filesystem::path& path);
// Writes a temporary file next to `path` and renames it over `path`, so a crash mid-write
// never leaves a truncated file.
Result<void> save_settings(const AppSettings& settings, const std::filesystem::path& path);

// The settings of one running process. The path is asked for on every load and save.
class SettingsStore {
 public:
  using PathSource = std::function<Result<std::filesystem::path>()>;

  // Loads at once; a file that fails to load is logged and gives the defaults, and is kept
  // as "<file>.bak" before the first save replaces it.
  explicit SettingsStore(PathSource path_source = settings_file_path);

  std::vector<ServerEntry> get_servers() const;
  std::size_t get_active_index() const;
  std::string get_active_server_url() const;

  // Each mutator saves before it returns; when the save fails the change is undone, so the
  // memory never holds a state the file does not.
  Result<std::size_t> add_server(std::string name, std::string url);
  Result<void> remove_server(std::size_t index);
  Result<void> set_active_index(std::size_t index);

 private:
  // Runs `change` and the save under the write lock; restores the old settings on failure.
  template <typename Change>
  Result<void> mutate(Change&& change);
  Result<void> save_locked();

  PathSource path_source_;
  mutable std::shared_mutex mutex_;
  AppSettings settings_;
  // The file that failed to load, still to be set aside before the first save.
  std::optional<std::filesystem::path> broken_file_;
  // An exception escaped a mutator: the in-memory state is not trusted any more.
  bool unusable_ = false;
};

// The process-wide settings, loaded on first use.
SettingsStore& app_settings();

}  // namespace ulvane::app::settings
