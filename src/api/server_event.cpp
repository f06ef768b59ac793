/*
 * Turns one message of the server's event stream into a typed event. parse_sse_message picks out
 * the event name and the data, and the name decides which reader decodes the data. A known event
 * with an unreadable payload is logged and dropped; an unknown name or an incomplete message is
 * dropped without a log entry. The caller sees the same empty result in each case.
 */
#include "src/api/server_event.hpp"

#include <fmt/format.h>

#include "src/api/log.hpp"
#include "src/api/read_support.hpp"

namespace ulvane::api {

const char* change_type_name(CellChangeType type) {
  switch (type) {
    case CellChangeType::Created:
      return "Created";
    case CellChangeType::Updated:
      return "Updated";
    case CellChangeType::Deleted:
      return "Deleted";
    case CellChangeType::Moved:
      return "Moved";
  }
  return "?";
}

namespace read {

using namespace read_support;

namespace {

// Stricter than the times in cell records: text that does not parse fails the event instead of
// leaving the time absent.
Timestamp event_time(const Json& v) {
  std::string t = text(v);
  if (auto parsed = base::parse_rfc3339(t)) return *parsed;
  fail_decode(fmt::format("invalid value: {}, expected an RFC 3339 date and time", describe(v)));
}

// The word's index is cast to the enumeration, so this list must follow the order of
// CellChangeType's values.
CellChangeType change_type(const Json& v) {
  return static_cast<CellChangeType>(unit_variant(v, {"created", "updated", "deleted", "moved"}));
}

}  // namespace

CellEvent cell_event(const Json& v) {
  Members m(v, "CellEvent", {"type", "cell_id", "parent_id", "affected_ids", "timestamp"});
  CellEvent e;
  e.type = change_type(m.required(0));
  e.cell_id = uuid(m.required(1));
  e.parent_id = opt(m, 2, uuid);
  if (m.present(3)) e.affected_ids = uuid_list(m.required(3));  // null is refused
  e.timestamp = event_time(m.required(4));
  return e;
}

AppDataEvent app_data_event(const Json& v) {
  Members m(v, "AppDataEvent", {"key", "timestamp"});
  AppDataEvent e;
  e.key = text(m.required(0));
  e.timestamp = event_time(m.required(1));
  return e;
}

}  // namespace read

namespace {

// Returns a view into the same text, so the result lives no longer than its input.
std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <typename T>
std::optional<T> decode_payload(std::string_view data, T (*reader)(const Json&),
                                const char* warning) {
  // Covers both malformed JSON and JSON that does not fit the record.
  auto event = decode(data, reader);
  if (!event) {
    // The format arrives as a parameter, so fmt cannot check it at compile time; it needs one {}
    // for the error.
    subscriber_log()->warn(fmt::runtime(warning), event.error());
    return std::nullopt;
  }
  return std::move(*event);
}

}  // namespace

std::optional<ServerEvent> parse_sse_message(std::string_view message) {
  std::optional<std::string_view> event_name;
  std::optional<std::string_view> data;
  while (!message.empty()) {
    size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    // A last line without a newline is still read: find gives npos, the line takes the rest, and
    // the emptied message ends the loop.
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Lines with any other prefix are skipped. "event: cell_change" leaves "cell_change" once the
    // six-character prefix and the space are gone.
    if (line.starts_with("event:")) {
      event_name = trim(line.substr(6));
    } else if (line.starts_with("data:")) {
      data = trim(line.substr(5));
    }
  }
  // An empty "data:" line counts as present and goes on to the decoder; only a missing line stops
  // here.
  if (!event_name || !data) return std::nullopt;
  if (*event_name == "cell_change") {
    auto event = decode_payload(*data, read::cell_event, "Failed to parse SSE cell event data: {}");
    if (event) return ServerEvent(std::move(*event));
  } else if (*event_name == "app_data_change") {
    auto event =
        decode_payload(*data, read::app_data_event, "Failed to parse SSE app_data event data: {}");
    if (event) return ServerEvent(std::move(*event));
  }
  return std::nullopt;
}

}  // namespace ulvane::api
