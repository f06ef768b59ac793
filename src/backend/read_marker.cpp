#include "src/backend/read_marker.hpp"

#include "src/backend/log.hpp"

namespace ulvane::backend {

ReadMarker::~ReadMarker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadMarker::mark(std::shared_ptr<const api::ApiClient> client, const base::Uuid& id) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(client), id);
    // Started on the first mark: a manager that never saves costs no thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void ReadMarker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void ReadMarker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left to send
    auto [client, id] = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    auto marked = client->mark_cell_read(id);
    if (!marked) {
      manager_log()->warn("Failed to mark cell {} as read after save: {}", id.to_string(),
                          marked.error());
    }
    client.reset();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace ulvane::backend
