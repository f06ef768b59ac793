/*
 * Writes change events as compact JSON text, using ordered_json so that the fields keep the order
 * in which they are added here instead of being sorted by key.
 */
#include "server/src/events/change_event.hpp"

#include <nlohmann/json.hpp>

namespace ulv_server::events {

std::string_view to_string(CellChangeType type) {
  switch (type) {
    case CellChangeType::Created:
      return "created";
    case CellChangeType::Updated:
      return "updated";
    case CellChangeType::Deleted:
      return "deleted";
    case CellChangeType::Moved:
      return "moved";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "updated";
}

std::string to_json(const CellEvent& event) {
  nlohmann::ordered_json json;
  json["type"] = to_string(event.type);
  json["cell_id"] = event.cell_id.to_string();
  if (event.parent_id) json["parent_id"] = event.parent_id->to_string();
  if (!event.affected_ids.empty()) {
    // The reference points into ordered_json's vector-like storage; adding another key, as the
    // timestamp line does, may move the elements, so it must not be used after that.
    auto& affected = json["affected_ids"] = nlohmann::ordered_json::array();
    for (const auto& id : event.affected_ids) affected.push_back(id.to_string());
  }
  json["timestamp"] = base::to_rfc3339_z(event.timestamp);
  return json.dump();
}

std::string to_json(const AppDataEvent& event) {
  nlohmann::ordered_json json;
  json["key"] = event.key;
  json["timestamp"] = base::to_rfc3339_z(event.timestamp);
  // Keys come from request paths; invalid UTF-8 is replaced rather than thrown on.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ulv_server::events
