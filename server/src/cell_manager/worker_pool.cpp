#include "server/src/cell_manager/worker_pool.hpp"

namespace ulv_server::cell_manager {

namespace {

thread_local const WorkerPool* current_pool = nullptr;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::chrono::microseconds spin) : spin_(spin) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkerPool::running_in_this_thread() const {
  return current_pool == this;
}

bool WorkerPool::push(std::unique_ptr<Task> task, std::size_t limit) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= limit) return false;
    queue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
    // A spinning worker looks at the queue under the lock before it sleeps, so it takes this
    // task for sure; a sleeper is woken only when there are more tasks than spinners.
    wake = sleepers_ > 0 && queue_.size() > spinning_;
  }
  if (wake) wake_.notify_one();
  return true;
}

std::unique_ptr<WorkerPool::Task> WorkerPool::next() {
  auto until = std::chrono::steady_clock::now() + spin_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return nullptr;
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
      return task;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ++sleepers_;
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      --sleepers_;
      until = std::chrono::steady_clock::now() + spin_;
      continue;
    }
    // Watch the count without the lock until something arrives or the spin runs out.
    ++spinning_;
    lock.unlock();
    while (queued_.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 16; ++i) cpu_relax();
    }
    lock.lock();
    --spinning_;
  }
}

void WorkerPool::work() {
  current_pool = this;
  while (auto task = next()) {
    task->run();
  }
  current_pool = nullptr;
  // What is still queued goes with the pool, unrun.
}

}  // namespace ulv_server::cell_manager
