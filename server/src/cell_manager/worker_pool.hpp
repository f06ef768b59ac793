#pragma once
// Threads that run posted tasks in the order they arrive. A worker that finds nothing to do
// watches the queue for a short while before it sleeps, so a stream of short tasks (one
// database read per HTTP request) does not pay a thread wake-up for every task, and an idle
// pool costs nothing.

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ulv_server::cell_manager {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::chrono::microseconds spin);
  // Stops the workers once their current tasks return; tasks still queued are destroyed
  // without running. Must not run on one of the pool's own threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task()` (a move-only callable is fine) to run on one of the workers.
  template <typename F>
  void post(F&& task) {
    struct Held final : Task {
      explicit Held(F&& f) : f(std::forward<F>(f)) {}
      void run() override { f(); }
      std::decay_t<F> f;
    };
    push(std::make_unique<Held>(std::forward<F>(task)), SIZE_MAX);
  }

  // The same, unless `limit` tasks wait already: then the task is dropped and false returned.
  template <typename F>
  bool try_post(F&& task, std::size_t limit) {
    struct Held final : Task {
      explicit Held(F&& f) : f(std::forward<F>(f)) {}
      void run() override { f(); }
      std::decay_t<F> f;
    };
    return push(std::make_unique<Held>(std::forward<F>(task)), limit);
  }

  // True on one of this pool's worker threads.
  bool running_in_this_thread() const;

  std::size_t size() const { return threads_.size(); }

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };

  bool push(std::unique_ptr<Task> task, std::size_t limit);
  void work();
  // Waits for a task, spinning first; none when the pool is stopping.
  std::unique_ptr<Task> next();

  const std::chrono::microseconds spin_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::atomic<std::size_t> queued_{0};
  std::size_t sleepers_ = 0;
  std::size_t spinning_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ulv_server::cell_manager
