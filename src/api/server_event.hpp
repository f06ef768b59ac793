#pragma once
// Change events as the desktop client receives them from the server's event stream.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/api/records.hpp"

namespace ulvane::api {

enum class CellChangeType { Created, Updated, Deleted, Moved };

// "Created", "Updated", ... as log lines name them.
const char* change_type_name(CellChangeType type);

struct CellEvent {
  CellChangeType type = CellChangeType::Updated;
  Uuid cell_id;
  std::optional<Uuid> parent_id;
  std::vector<Uuid> affected_ids;
  Timestamp timestamp;
  friend bool operator==(const CellEvent&, const CellEvent&) = default;
};

struct AppDataEvent {
  std::string key;
  Timestamp timestamp;
  friend bool operator==(const AppDataEvent&, const AppDataEvent&) = default;
};

// Sent when the stream is connected again after it ended or failed: events of the time between
// are lost, so what the client shows is to be read again.
struct StreamResumed {
  friend bool operator==(const StreamResumed&, const StreamResumed&) = default;
};

using ServerEvent = std::variant<CellEvent, AppDataEvent, StreamResumed>;

namespace read {
CellEvent cell_event(const Json& value);
AppDataEvent app_data_event(const Json& value);
}  // namespace read

// One message of the stream (the text between blank lines) into an event. Nothing for other
// event names, for messages without event or data, and for payloads that do not decode
// (those log a warning).
std::optional<ServerEvent> parse_sse_message(std::string_view message);

}  // namespace ulvane::api
