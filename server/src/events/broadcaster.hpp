#pragma once
// The change broadcaster: one per process, shared by counted handles (copies of an
// EventBroadcaster share one channel). Handlers announce changes after they succeeded;
// every event stream holds one subscription.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/src/events/broadcast_channel.hpp"
#include "server/src/events/change_event.hpp"

namespace ulv_server::events {

// What a subscription's receive yields: a ChangeEvent, Lagged{missed}, Empty or Closed.
using EventSubscription = Subscription<ChangeEvent>;
using ReceivedEvent = Received<ChangeEvent>;

class EventBroadcaster {
 public:
  // The channel keeps the smallest power of two not below `capacity` events (at least 1).
  explicit EventBroadcaster(size_t capacity);

  // Receives every event broadcast after this call.
  EventSubscription subscribe();

  // Hands the event to every current subscription; with none it is dropped silently.
  void broadcast(ChangeEvent event);

  void cell_created(base::Uuid cell_id, std::optional<base::Uuid> parent_id,
                    std::vector<base::Uuid> affected_ids);
  void cell_updated(base::Uuid cell_id);
  void cell_deleted(base::Uuid cell_id, std::vector<base::Uuid> affected_ids);
  void cell_moved(base::Uuid cell_id, std::optional<base::Uuid> new_parent_id,
                  std::vector<base::Uuid> affected_ids);
  void app_data_changed(std::string key);

  // Subscriptions waiting with a wake-up callback: the open event streams.
  size_t stream_count() const { return sender_.listener_count(); }

 private:
  BroadcastSender<ChangeEvent> sender_;
};

// Enough that the largest batch a request body can hold (2 MiB of operations of 16 bytes or
// more) does not overrun a stream that reads.
inline constexpr size_t kEventBroadcasterCapacity = 131'072;

// The process-wide handle of the server's broadcaster, written once when the server starts.
// Before that it holds nothing and announcements through it are skipped.
class GlobalEventBroadcaster {
 public:
  // False (and nothing changes) when a broadcaster was set before.
  bool set(EventBroadcaster broadcaster);
  std::optional<EventBroadcaster> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<EventBroadcaster> broadcaster_;
};

extern GlobalEventBroadcaster EVENT_BROADCASTER;

}  // namespace ulv_server::events
