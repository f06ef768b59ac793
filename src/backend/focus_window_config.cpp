/*
 * Converts the focus window's roots between JSON and id paths, accepting an object or a
 * two-element array. Reading turns a plain list of ids into paths when no paths are given, and
 * get_root_paths() applies the same fallback to a config that was filled in another way. The
 * reading helpers signal bad data by throwing, which from_json() turns into an error result.
 */
#include "src/backend/focus_window_config.hpp"

#include "src/api/records.hpp"
#include "src/backend/log.hpp"

namespace ulvane::backend {

namespace {

using api::Json;

std::vector<base::Uuid> read_ids(const Json& value) {
  return api::read::uuid_list(value);
}

std::vector<std::vector<base::Uuid>> read_paths(const Json& value) {
  if (!value.is_array()) throw api::DecodeError("invalid type: expected a sequence of paths");
  std::vector<std::vector<base::Uuid>> out;
  for (const auto& path : value) out.push_back(read_ids(path));
  return out;
}

Json id_array(const std::vector<base::Uuid>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

}  // namespace

base::Result<FocusWindowConfig> FocusWindowConfig::from_json(std::string_view text) {
  auto json = api::parse_json(text);
  if (!json) return std::move(json).take_error();
  FocusWindowConfig config;
  try {
    if (json->is_array()) {
      // The positional form is [root_paths, root_ids]; both places must be there, but the second
      // may be null.
      if (json->size() != 2) {
        return base::fail(base::ErrorKind::invalid,
                          "invalid length {}, expected struct FocusWindowConfig with 2 elements",
                          json->size());
      }
      config.root_paths = read_paths((*json)[0]);
      if (!(*json)[1].is_null()) config.root_ids = read_ids((*json)[1]);
    } else if (json->is_object()) {
      // A missing "root_paths" leaves the list empty, while null is an error; "root_ids" may be
      // either missing or null.
      if (json->contains("root_paths")) config.root_paths = read_paths(json->at("root_paths"));
      if (json->contains("root_ids") && !json->at("root_ids").is_null()) {
        config.root_ids = read_ids(json->at("root_ids"));
      }
    } else {
      return base::fail(base::ErrorKind::invalid,
                        "invalid type: expected struct FocusWindowConfig");
    }
  } catch (const std::exception& e) {
    return base::fail(base::ErrorKind::invalid, e.what());
  }
  // Paths win when both are present. Otherwise ids [A, B] become [[A], [B]]; root_ids stays set,
  // so to_json() writes both forms.
  if (config.root_paths.empty() && config.root_ids) {
    for (const auto& id : *config.root_ids) config.root_paths.push_back({id});
    manager_log()->debug("Migrated {} legacy root IDs to path format", config.root_ids->size());
  }
  return config;
}

base::Result<std::string> FocusWindowConfig::to_json() const {
  Json json = Json::object();
  Json paths = Json::array();
  for (const auto& path : root_paths) paths.push_back(id_array(path));
  json["root_paths"] = std::move(paths);
  if (root_ids) json["root_ids"] = id_array(*root_ids);
  return json.dump();
}

std::vector<std::vector<base::Uuid>> FocusWindowConfig::get_root_paths() const {
  if (!root_paths.empty()) return root_paths;
  std::vector<std::vector<base::Uuid>> out;
  if (root_ids) {
    for (const auto& id : *root_ids) out.push_back({id});
  }
  return out;
}

}  // namespace ulvane::backend
