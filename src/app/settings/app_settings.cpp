/*
 * Encodes, decodes and stores the server list as JSON, and guards one in-memory copy of it with a
 * reader-writer lock. Loading passes the file's text to decode_settings(), which ends with an
 * active index that fits a non-empty list. Changes go through mutate(), which edits the copy, has
 * save_locked() write it through save_settings(), and puts the old copy back if that fails. A file
 * that could not be loaded is renamed aside before the first write. After an exception inside
 * mutate() the store refuses changes and the getters answer with the defaults.
 */
#include "src/app/settings/app_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "src/api/log.hpp"
#include "src/config/data_paths.hpp"

namespace ulvane::app::settings {

namespace fs = std::filesystem;
using base::fail;
using Json = nlohmann::ordered_json;

namespace {

std::shared_ptr<spdlog::logger> settings_log() {
  return api::named_logger("ulvane::app::settings");
}

Result<ServerEntry> decode_server(const Json& value) {
  if (!value.is_object()) return fail(base::ErrorKind::invalid, "server entry is not an object");
  auto name = value.find("name");
  auto url = value.find("url");
  if (name == value.end() || url == value.end())
    return fail(base::ErrorKind::invalid, "server entry needs name and url");
  if (!name->is_string() || !url->is_string())
    return fail(base::ErrorKind::invalid, "server name and url must be strings");
  return ServerEntry{name->get<std::string>(), url->get<std::string>()};
}

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Writes all bytes and flushes them to disk, so the rename never publishes an empty file.
Result<void> write_synced(const fs::path& path, const std::string& bytes) {
  // O_TRUNC empties a leftover temporary file from an interrupted save. The mode 0600 limits a
  // newly created file to its owner, and the later rename carries that mode over to the settings
  // file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(base::ErrorKind::io, system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write() may take fewer bytes than asked: of 100 bytes with 60 taken, the next pass starts at
    // offset 60 and asks for 40. A call interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      int error = errno;
      ::close(fd);
      return fail(base::ErrorKind::io, system_error_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return fail(base::ErrorKind::io, system_error_text(errno));
  return {};
}

}  // namespace

std::string reachable_server_url(std::string_view url, std::uint16_t local_port) {
  // With local port 4100 the usual local URL comes back with 4100 in place of 3000. The comparison
  // is of exact text, so the same URL with a trailing slash is returned unchanged.
  if (url != kLocalServerUrl || local_port == kLocalServerPort) return std::string(url);
  return fmt::format("http://localhost:{}", local_port);
}

std::vector<ServerEntry> default_servers() {
  return {ServerEntry{"Local", std::string(kLocalServerUrl)}};
}

Result<fs::path> settings_file_path() {
  auto home = config::home_dir();
  if (!home) return std::move(home).take_error();
  return config::data_dir_in(*home) / "app_settings.json";
}

std::string encode_settings(const AppSettings& settings) {
  Json servers = Json::array();
  for (const auto& server : settings.servers) {
    Json entry = Json::object();
    entry["name"] = server.name;
    entry["url"] = server.url;
    servers.push_back(std::move(entry));
  }
  Json root = Json::object();
  root["servers"] = std::move(servers);
  root["active_server_index"] = settings.active_server_index;
  // Text from the settings window is valid UTF-8; replace rather than throw if it ever is not.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<AppSettings> decode_settings(std::string_view text) {
  auto parsed = base::parse_json(text);  // refuses duplicate members and trailing text
  if (!parsed) return std::move(parsed).take_error();
  const Json& root = *parsed;
  if (!root.is_object()) return fail(base::ErrorKind::invalid, "settings are not a JSON object");

  AppSettings settings;
  if (auto servers = root.find("servers"); servers != root.end()) {
    if (!servers->is_array()) return fail(base::ErrorKind::invalid, "\"servers\" is not an array");
    for (const auto& value : *servers) {
      auto entry = decode_server(value);
      if (!entry) return std::move(entry).take_error();
      settings.servers.push_back(std::move(*entry));
    }
  } else {
    settings.servers = default_servers();
  }
  if (auto index = root.find("active_server_index"); index != root.end()) {
    // Refuses -1, 1.5 and "1" alike. An absent member leaves the index at 0.
    if (!index->is_number_unsigned())
      return fail(base::ErrorKind::invalid, "\"active_server_index\" is not an unsigned integer");
    settings.active_server_index = index->get<std::size_t>();
  }

  // Checked after both members are read, as the index only means something against the final list:
  // with 2 servers an index of 2 becomes 0, and an index of 1 stays.
  if (settings.servers.empty()) {
    settings.servers = default_servers();
    settings.active_server_index = 0;
  } else if (settings.active_server_index >= settings.servers.size()) {
    settings.active_server_index = 0;
  }
  return settings;
}

Result<AppSettings> load_settings(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    settings_log()->debug("Settings file not found, using defaults");
    return AppSettings{default_servers(), 0};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(base::ErrorKind::io, "cannot read {}: {}", path, system_error_text(errno));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(base::ErrorKind::io, "cannot read {}", path);

  auto settings = decode_settings(text);
  if (!settings) return std::move(settings).take_error();
  settings_log()->info("Loaded app settings: {} servers, active={}", settings->servers.size(),
                       settings->active_server_index);
  return settings;
}

Result<void> save_settings(const AppSettings& settings, const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(base::ErrorKind::io, ec.message());
  }
  fs::path temp = path;
  // The suffix is appended to the full path, so the temporary file lands in the same directory; a
  // rename replaces the target in one step only within one file system.
  temp += ".tmp";
  if (auto written = write_synced(temp, encode_settings(settings)); !written) {
    fs::remove(temp, ec);
    return written;
  }
  fs::rename(temp, path, ec);
  if (ec) {
    // A second error code, so that the clean-up cannot overwrite the reason the rename failed.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(base::ErrorKind::io, ec.message());
  }
  settings_log()->info("Saved app settings to {:?}", path.string());
  return {};
}

SettingsStore::SettingsStore(PathSource path_source) : path_source_(std::move(path_source)) {
  // Set first, so the paths below that load nothing still leave a usable list. No lock is needed
  // while the object is still being built.
  settings_ = AppSettings{default_servers(), 0};
  auto path = path_source_();
  if (!path) return;  // no home folder: defaults; every save will report it
  auto loaded = load_settings(*path);
  if (loaded) {
    settings_ = std::move(*loaded);
    return;
  }
  settings_log()->warn("Failed to load app settings from {:?}, using defaults: {}", path->string(),
                       loaded.error());
  broken_file_ = *path;
}

std::vector<ServerEntry> SettingsStore::get_servers() const {
  std::shared_lock lock(mutex_);
  if (unusable_) return default_servers();
  return settings_.servers;
}

std::size_t SettingsStore::get_active_index() const {
  std::shared_lock lock(mutex_);
  return unusable_ ? 0 : settings_.active_server_index;
}

std::string SettingsStore::get_active_server_url() const {
  std::shared_lock lock(mutex_);
  if (unusable_ || settings_.active_server_index >= settings_.servers.size()) {
    return std::string(kLocalServerUrl);
  }
  return settings_.servers[settings_.active_server_index].url;
}

// Must run with mutex_ held exclusively, as mutate() does: it reads settings_ and clears
// broken_file_.
Result<void> SettingsStore::save_locked() {
  auto path = path_source_();
  if (!path) return std::move(path).take_error();
  if (broken_file_) {
    // Keep what the user had, however broken, before it is overwritten.
    fs::path backup = *broken_file_;
    backup += ".bak";
    std::error_code ec;
    fs::rename(*broken_file_, backup, ec);
    // A rename error is let through when the file has vanished meanwhile, since nothing is left to
    // keep. Otherwise the save stops here with broken_file_ still set, so the next save tries
    // again.
    if (ec && fs::exists(*broken_file_)) {
      return fail(base::ErrorKind::io, "cannot keep the unreadable settings file: {}",
                  ec.message());
    }
    settings_log()->warn("Kept the unreadable settings file as {:?}", backup.string());
    broken_file_.reset();
  }
  return save_settings(settings_, *path);
}

template <typename Change>
Result<void> SettingsStore::mutate(Change&& change) {
  std::unique_lock lock(mutex_);
  if (unusable_) return fail(base::ErrorKind::unavailable, "Failed to acquire settings write lock");
  try {
    AppSettings before = settings_;
    // A rejected change returns without restoring `before`, so each callback must finish its
    // checks before it touches the settings.
    if (auto changed = change(settings_); !changed) return changed;
    auto saved = save_locked();
    if (!saved) settings_ = std::move(before);
    return saved;
  } catch (...) {
    // The exception may have left settings_ half changed. Nothing clears this flag again, so it
    // holds for the store's lifetime.
    unusable_ = true;
    throw;
  }
}

Result<std::size_t> SettingsStore::add_server(std::string name, std::string url) {
  std::size_t index = 0;
  auto result = mutate([&](AppSettings& s) -> Result<void> {
    // The size before the append is the new entry's index: with 2 servers the new one gets 2.
    // Duplicates are not looked for.
    index = s.servers.size();
    s.servers.push_back(ServerEntry{std::move(name), std::move(url)});
    return {};
  });
  if (!result) return std::move(result).take_error();
  return index;
}

Result<void> SettingsStore::remove_server(std::size_t index) {
  return mutate([&](AppSettings& s) -> Result<void> {
    // Tested before the range, so a one-entry list reports the conflict whatever the index.
    if (s.servers.size() < 2)
      return fail(base::ErrorKind::conflict, "Cannot remove the last server");
    if (index >= s.servers.size())
      return fail(base::ErrorKind::invalid, "Server index out of range");
    s.servers.erase(s.servers.begin() + static_cast<std::ptrdiff_t>(index));
    // Entries after the removed one moved up: follow the active one.
    if (index < s.active_server_index) --s.active_server_index;
    // Removing the active entry keeps its index, so the next entry becomes active; at the end of
    // the list it steps back. With 3 servers and index 2 active, removing 2 leaves 2 entries and
    // makes 1 active; removing 0 instead lowers 2 to 1 in the line above.
    if (s.active_server_index >= s.servers.size()) s.active_server_index = s.servers.size() - 1;
    return {};
  });
}

Result<void> SettingsStore::set_active_index(std::size_t index) {
  return mutate([&](AppSettings& s) -> Result<void> {
    if (index >= s.servers.size()) {
      return fail(base::ErrorKind::invalid, "Server index {} out of range (have {} servers)", index,
                  s.servers.size());
    }
    s.active_server_index = index;
    return {};
  });
}

SettingsStore& app_settings() {
  static SettingsStore store;
  return store;
}

}  // namespace ulvane::app::settings
