#pragma once
// What every request handler shares: the cell service, this server's change broadcaster, and
// the limits that keep slow, silent or numerous clients from holding the server.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/events/broadcaster.hpp"
#include "server/src/http/deadline.hpp"
#include "server/src/queries/query_sql.hpp"

namespace ulv_server::http {

struct ServerLimits {
  // From accepting a connection to the end of its first request's head.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // The same (and the wait for a next request) once the address or the server holds more than
  // half its connections: a client that means to ask something asks at once.
  std::chrono::milliseconds pressed_header_timeout{std::chrono::seconds(2)};
  // A kept-alive connection may wait this long for its next request (head included).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  // Writing one reply; for an event stream, writing one message.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  std::size_t max_connections = 10'000;
  std::size_t max_connections_per_client = 2'000;
  // Event streams of one address, counted apart from its connections: streams stay open, so
  // they must not take every place an address has.
  std::size_t max_event_streams_per_client = 1'000;
  // Reads waiting for a reader thread; more are answered 503.
  std::size_t read_queue = 1'024;
  // A streamed reply whose client takes no bytes for this long is dropped.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(10)};
  // Bytes of streamed replies made ahead of their clients, per client address and in all.
  std::size_t held_bytes_per_client = 256u << 20;
  std::size_t held_bytes = 1024u << 20;
  // Of those, the bytes that may wait in memory in all; the rest wait in files.
  std::size_t held_memory = 64u << 20;
  // Events the change broadcaster keeps for streams that read behind.
  std::size_t event_capacity = events::kEventBroadcasterCapacity;
};

// Bytes made ahead of their clients, counted per client address and in all.
class HeldBytes {
 public:
  explicit HeldBytes(const ServerLimits& limits) : limits_(limits) {}
  // False (and nothing counted) when the client or the server would pass its cap.
  bool take(const std::string& client, std::size_t bytes);
  void give(const std::string& client, std::size_t bytes);
  std::size_t held() const { return total_.load(); }
  // Of the bytes taken, those that are to wait in memory: false when the server's budget for
  // them is spent (they go to a file instead).
  bool take_memory(std::size_t bytes);
  void give_memory(std::size_t bytes) { in_memory_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const ServerLimits& limits_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> per_client_;
  std::atomic<std::size_t> total_{0};
  std::atomic<std::size_t> in_memory_{0};
};

// Open connections, overall and per client address, and those of them that have not sent a
// request yet. Such a connection costs a place and gives nothing: at a cap the oldest of them is
// shed to make room, so that silent sockets cannot lock out a client that asks something.
class ConnectionCounter {
 public:
  explicit ConnectionCounter(const ServerLimits& limits) : limits_(limits) {}
  // False (and nothing counted) when the client or the server is at its cap and no waiting
  // connection could be shed: the oldest of this address when the address is at its cap, else
  // the oldest of all.
  bool try_enter(const std::string& client);
  void leave(const std::string& client);
  std::size_t open() const { return open_.load(); }
  // True when the address or the server holds more than half its places.
  bool pressed(const std::string& client) const;

  // Marks a connection as waiting for its first request while it lives. Must be destroyed before the
  // socket is closed: shedding shuts the descriptor down.
  class Waiting {
   public:
    Waiting(ConnectionCounter& counter, const std::string& client, int fd);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    // Whether the address or the server was pressed when the wait began.
    bool pressed() const { return pressed_; }

   private:
    friend class ConnectionCounter;
    ConnectionCounter& counter_;
    const std::string& client_;
    const int fd_;
    bool pressed_ = false;
    bool listed_ = false;
    Waiting* older_ = nullptr;
    Waiting* newer_ = nullptr;
  };
  std::size_t waiting() const;

 private:
  bool pressed_locked(const std::string& client) const;
  void unlink(Waiting& w);
  // Shuts down the oldest waiting connection (of `client` when given); false when none.
  bool shed_oldest(const std::string* client);

  const ServerLimits& limits_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> per_client_;
  std::atomic<std::size_t> open_{0};
  // Waiting connections, oldest first.
  Waiting* oldest_ = nullptr;
  Waiting* newest_ = nullptr;
  std::size_t waiting_count_ = 0;
};

// Event streams open per client address.
class StreamCounter {
 public:
  explicit StreamCounter(const ServerLimits& limits) : limits_(limits) {}
  bool try_enter(const std::string& client);
  void leave(const std::string& client);

 private:
  const ServerLimits& limits_;
  std::mutex mutex_;
  std::map<std::string, std::size_t> per_client_;
};

struct ServerState {
  explicit ServerState(ServerLimits l = {})
      : limits(l), connections(limits), streams(limits), held(limits) {}
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  std::shared_ptr<cell_manager::WebCellManager> cells;
  std::shared_ptr<events::EventBroadcaster> broadcaster;
  // Query cells run here, never on the readers.
  std::shared_ptr<queries::QuerySqlPool> query_pool = std::make_shared<queries::QuerySqlPool>();
  const ServerLimits limits;
  mutable ConnectionCounter connections;
  mutable StreamCounter streams;
  mutable HeldBytes held;
  mutable DeadlineWatch deadlines;
};

}  // namespace ulv_server::http
