/*
 * Turns changes to cells and application data into timestamped events and sends them through one
 * broadcast channel. Each announcing method builds its event, passes it to broadcast() and logs it
 * after the send has returned. Sending runs the subscriptions' listeners on the calling thread, so
 * a slow listener delays the announcer. A process-wide holder hands out copies of one broadcaster,
 * all feeding the same channel.
 */
#include "server/src/events/broadcaster.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/src/queries/log.hpp"

namespace ulv_server::events {

namespace {

const std::string kEventsTarget = "ulv_server::events";

std::string debug_form(const std::optional<base::Uuid>& id) {
  return id ? fmt::format("Some({})", id->to_string()) : std::string("None");
}

// Two ids a and b give "[a, b]"; an empty list gives "[]".
std::string debug_form(const std::vector<base::Uuid>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    ids[i].append_to(out);
  }
  out += "]";
  return out;
}

}  // namespace

GlobalEventBroadcaster EVENT_BROADCASTER;

EventBroadcaster::EventBroadcaster(size_t capacity) : sender_(capacity) {}

EventSubscription EventBroadcaster::subscribe() {
  return sender_.subscribe();
}

void EventBroadcaster::broadcast(ChangeEvent event) {
  sender_.send(std::move(event));
}

void EventBroadcaster::cell_created(base::Uuid cell_id, std::optional<base::Uuid> parent_id,
                                    std::vector<base::Uuid> affected_ids) {
  // Formatted first because the ids are moved into the event on the next statement and are no
  // longer available for the log line.
  std::string affected = debug_form(affected_ids);
  broadcast(ChangeEvent{CellEvent{CellChangeType::Created, cell_id, parent_id,
                                  std::move(affected_ids), base::Timestamp::now()}});
  queries::logger(kEventsTarget)
      ->info("📡 Broadcast cell:created event for {} (parent: {}, affected: {})",
             cell_id.to_string(), debug_form(parent_id), affected);
}

void EventBroadcaster::cell_updated(base::Uuid cell_id) {
  broadcast(ChangeEvent{
      CellEvent{CellChangeType::Updated, cell_id, std::nullopt, {}, base::Timestamp::now()}});
  queries::logger(kEventsTarget)
      ->info("📡 Broadcast cell:updated event for {}", cell_id.to_string());
}

void EventBroadcaster::cell_deleted(base::Uuid cell_id, std::vector<base::Uuid> affected_ids) {
  std::string affected = debug_form(affected_ids);
  broadcast(ChangeEvent{CellEvent{CellChangeType::Deleted, cell_id, std::nullopt,
                                  std::move(affected_ids), base::Timestamp::now()}});
  queries::logger(kEventsTarget)
      ->info("📡 Broadcast cell:deleted event for {} (affected: {})", cell_id.to_string(), affected);
}

// The new parent travels in the event's parent_id field. With nullopt the field is left out of the
// JSON, and only the log line says "None".
void EventBroadcaster::cell_moved(base::Uuid cell_id, std::optional<base::Uuid> new_parent_id,
                                  std::vector<base::Uuid> affected_ids) {
  std::string affected = debug_form(affected_ids);
  broadcast(ChangeEvent{CellEvent{CellChangeType::Moved, cell_id, new_parent_id,
                                  std::move(affected_ids), base::Timestamp::now()}});
  queries::logger(kEventsTarget)
      ->info("📡 Broadcast cell:moved event for {} (new_parent: {}, affected: {})",
             cell_id.to_string(), debug_form(new_parent_id), affected);
}

void EventBroadcaster::app_data_changed(std::string key) {
  // The log line needs its own copy, since the key itself is moved into the event.
  std::string logged = key;
  broadcast(ChangeEvent{AppDataEvent{std::move(key), base::Timestamp::now()}});
  queries::logger(kEventsTarget)->info("📡 Broadcast app_data:changed event for key '{}'", logged);
}

// The first call wins. The check and the store share one lock, so of two concurrent callers
// exactly one gets true.
bool GlobalEventBroadcaster::set(EventBroadcaster broadcaster) {
  std::lock_guard lock(mutex_);
  if (broadcaster_) return false;
  broadcaster_.emplace(std::move(broadcaster));
  return true;
}

// Returns a copy made under the lock, so callers broadcast without holding mutex_. The holder's
// own copy counts as a sender, which keeps the channel from closing for as long as the holder
// exists.
std::optional<EventBroadcaster> GlobalEventBroadcaster::get() const {
  std::lock_guard lock(mutex_);
  return broadcaster_;
}

}  // namespace ulv_server::events
