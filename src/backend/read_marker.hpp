#pragma once
// Marks saved cells read on a background pool, so a save costs the UI thread one round trip.
// Marks go out one at a time, in the order they were asked for, each after the save it follows
// has returned. The pool does not count them among the results the main thread waits for: a
// wait for the pool (a test's, a benchmark's) is not a wait for the marks; wait_idle is.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "kit/executor.hpp"
#include "src/api/client.hpp"

namespace ulvane::backend {

class ReadMarker {
 public:
  ReadMarker() = default;
  ReadMarker(const ReadMarker&) = delete;
  ReadMarker& operator=(const ReadMarker&) = delete;
  // Waits until what is still queued has been sent.
  ~ReadMarker() { wait_idle(); }

  // Queues the mark of `id` through `client` (a client of the marker's own: calls on it never
  // share a connection with the UI thread's); `pool` sends the queue when it is not being sent
  // already.
  void mark(kit::BackgroundExecutor& pool, std::shared_ptr<const api::ApiClient> client,
            const base::Uuid& id);
  // Returns once every mark asked for so far has been answered (or has failed).
  void wait_idle();

 private:
  void drain();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::pair<std::shared_ptr<const api::ApiClient>, base::Uuid>> queue_;
  bool draining_ = false;  // a pool job owns the queue until it finds it empty
};

}  // namespace ulvane::backend
