#pragma once
// The change events that the broadcaster carries to the event streams, and their JSON.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"

namespace ulv_server::events {

enum class CellChangeType { Created, Updated, Deleted, Moved };

// "created", "updated", "deleted" or "moved".
std::string_view to_string(CellChangeType type);

struct CellEvent {
  CellChangeType type = CellChangeType::Updated;
  base::Uuid cell_id;
  std::optional<base::Uuid> parent_id;
  std::vector<base::Uuid> affected_ids;
  base::Timestamp timestamp;
};

struct AppDataEvent {
  std::string key;
  base::Timestamp timestamp;
};

// A change of one cell or of one application-data key.
struct ChangeEvent {
  std::variant<CellEvent, AppDataEvent> value;

  const CellEvent* cell() const { return std::get_if<CellEvent>(&value); }
  const AppDataEvent* app_data() const { return std::get_if<AppDataEvent>(&value); }
};

// Compact JSON: parent_id and affected_ids are left out when absent or empty; the
// timestamp ends in Z.
std::string to_json(const CellEvent& event);
std::string to_json(const AppDataEvent& event);

}  // namespace ulv_server::events
