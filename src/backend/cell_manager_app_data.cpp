// Application data, the focus window's saved roots and the refresh of cached query cells.

#include "src/backend/cell_manager.hpp"
#include "src/backend/focus_window_config.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {
// The load and the save below share this key, so changing it would leave a configuration already
// stored under the old key unread.
constexpr const char* kFocusWindowConfig = "focus_window_config";
}

// Three outcomes: an error when there is no client or the request fails, an empty optional when
// the key holds nothing, else the value as JSON text.
Result<std::optional<std::string>> CellManager::load_app_data(const std::string& key) {
  if (!api_client_) return api::no_api_client();
  auto value = api_client_->get_app_data(key);
  if (!value) return std::move(value).take_error();
  if (!*value) {
    manager_log()->debug("No app_data found for key via API: {}", key);
    return std::optional<std::string>{};
  }
  manager_log()->debug("Loaded app_data key via API: {}", key);
  return std::optional<std::string>{(*value)->dump()};
}

Result<void> CellManager::save_app_data(const std::string& key, const std::string& text) {
  if (!api_client_) return api::no_api_client();
  auto parsed = api::parse_json(text);
  // Text that does not parse as JSON is stored as a JSON string instead of being refused. So 42 is
  // stored as a number, while a bare word such as hello becomes a string, which load_app_data
  // gives back in its quotes.
  api::Json value = parsed ? std::move(*parsed) : api::Json(text);
  ULV_TRY(api_client_->save_app_data(key, value));
  manager_log()->debug("Saved app_data key via API: {}", key);
  return {};
}

Result<void> CellManager::delete_app_data(const std::string& key) {
  if (!api_client_) return api::no_api_client();
  auto deleted = api_client_->delete_app_data(key);
  if (!deleted) return std::move(deleted).take_error();
  manager_log()->debug("Deleted app_data key via API: {}", key);
  return {};
}

// Only a failed read is an error. A missing configuration and one that does not parse both give an
// empty list, and only the log tells them apart.
Result<std::vector<std::vector<Uuid>>> CellManager::load_focus_window_root_paths() {
  auto text = load_app_data(kFocusWindowConfig);
  if (!text) return std::move(text).take_error();
  if (!*text) {
    manager_log()->debug("No focus window config found in database, returning empty");
    return std::vector<std::vector<Uuid>>{};
  }
  auto config = FocusWindowConfig::from_json(**text);
  if (!config) {
    manager_log()->warn("Failed to parse focus window config JSON: {}, returning empty",
                        config.error());
    return std::vector<std::vector<Uuid>>{};
  }
  auto paths = config->get_root_paths();
  manager_log()->debug("Loaded {} focus window root paths from database", paths.size());
  return paths;
}

// Replaces the whole stored configuration without reading it first, so paths must hold every path
// to keep.
Result<void> CellManager::save_focus_window_root_paths(
    const std::vector<std::vector<Uuid>>& paths) {
  FocusWindowConfig config{paths, std::nullopt};
  auto text = config.to_json();
  if (!text) return std::move(text).take_error();
  ULV_TRY(save_app_data(kFocusWindowConfig, *text));
  manager_log()->debug("Saved {} focus window root paths to database", paths.size());
  return {};
}

void CellManager::refresh_query_cells() {
  // Works on a copy because query_ids_ follows the cache: a cell that enters or leaves it during a
  // run could invalidate the iterators of a loop over the set itself.
  std::vector<Uuid> queries(query_ids_.begin(), query_ids_.end());
  if (queries.empty()) return;
  manager_log()->info("🔄 Refreshing {} Query cells due to data change", queries.size());
  for (const auto& id : queries) {
    // A failed query is logged and the loop goes on, so one broken query does not keep the others
    // stale.
    auto ran = execute_query_cell(id);
    if (!ran)
      manager_log()->warn("⚠️ Failed to refresh Query cell {}: {}", id.to_string(),
                          ran.error());
  }
}

}  // namespace ulvane::backend
