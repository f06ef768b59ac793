#pragma once
// Marks saved cells read on a thread of its own, so a save costs the UI thread one round trip.
// Marks go out in the order they were asked for, each after the save it follows has returned.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "src/api/client.hpp"

namespace ulvane::backend {

class ReadMarker {
 public:
  ReadMarker() = default;
  ReadMarker(const ReadMarker&) = delete;
  ReadMarker& operator=(const ReadMarker&) = delete;
  // Sends what is still waiting, then stops.
  ~ReadMarker();

  // Queues the mark of `id` through `client` (a client of the marker's own: calls on it never
  // share a connection with the UI thread's).
  void mark(std::shared_ptr<const api::ApiClient> client, const base::Uuid& id);
  // Returns once every mark asked for so far has been answered (or has failed).
  void wait_idle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<std::shared_ptr<const api::ApiClient>, base::Uuid>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ulvane::backend
