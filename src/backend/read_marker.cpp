/*
 * Marks pass through one queue guarded by a mutex. A caller appends its mark and starts a pool job
 * only if none is running; that job sends until the queue is empty, then wakes the waiters.
 */
#include "src/backend/read_marker.hpp"

#include "src/backend/log.hpp"

namespace ulvane::backend {

void ReadMarker::mark(kit::BackgroundExecutor& pool, std::shared_ptr<const api::ApiClient> client,
                      const base::Uuid& id) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(client), id);
    // exchange returns the old value, so only the call that turns the flag on starts a job.
    start = !std::exchange(draining_, true);
  }
  if (start) pool.run_unawaited([this] { drain(); });
}

void ReadMarker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !draining_; });
}

void ReadMarker::drain() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    auto [client, id] = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the round trip, so mark() can append without waiting for the server.
    lock.unlock();
    auto marked = client->mark_cell_read(id);
    if (!marked) {
      manager_log()->warn("Failed to mark cell {} as read after save: {}", id.to_string(),
                          marked.error());
    }
    // Released before relocking, so a last reference is not destroyed under the mutex.
    client.reset();
    lock.lock();
  }
  // Told while the lock is held: the marker may be destroyed as soon as a waiter sees it.
  draining_ = false;
  idle_.notify_all();
}

}  // namespace ulvane::backend
