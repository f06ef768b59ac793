#pragma once
// A value read on the background pool while the UI thread goes on, waited for where it is first
// needed: a read of the local database that a frame shows but the work before that frame does
// not depend on. A read no pool thread has taken up yet when it is needed runs on the thread
// that needs it, so the wait is never longer than the read (the pool may be busy reading a
// page's trees). The last copy dropped waits for a read still running, so no read outlives its
// owner (nor the logger it reports to); one not begun by then never runs.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kit/executor.hpp"

namespace ulvane::ui::main_window {

template <typename T>
class PendingRead {
 public:
  // Already there.
  explicit PendingRead(T value = T{}) : read_(std::make_shared<Read>(std::move(value))) {}

  // Queues `read` on `pool`.
  template <typename F>
  static PendingRead start(kit::BackgroundExecutor& pool, F read) {
    auto state = std::make_shared<State>(std::function<T()>(std::move(read)));
    pool.run([state] { state->run(); });
    return PendingRead(std::make_shared<Read>(std::move(state)));
  }

  // Runs the read here when no pool thread has begun it, else waits for it.
  const T& get() const { return read_->get(); }

 private:
  // What the pool's job and the copies share.
  struct State {
    explicit State(std::function<T()> f) : read(std::move(f)) {}
    // Runs the read unless another thread has taken it.
    void run() {
      if (taken.exchange(true)) return;
      std::optional<T> result;
      std::exception_ptr failure;
      try {
        result.emplace(read());
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      value = std::move(result);
      error = failure;
      finished = true;
      done.notify_all();
    }
    void wait() {
      std::unique_lock lock(mutex);
      done.wait(lock, [this] { return finished; });
    }

    std::function<T()> read;
    std::atomic<bool> taken{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
  };

  // The copies' share: the value once it is there.
  class Read {
   public:
    explicit Read(T value) : value_(std::move(value)) {}
    explicit Read(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read() {
      // Taken here, it never runs; taken by a pool thread, it is waited for.
      if (state_ && state_->taken.exchange(true)) state_->wait();
    }
    // On the thread that owns the copies.
    const T& get() {
      if (!value_) {
        state_->run();
        state_->wait();
        if (state_->error) std::rethrow_exception(state_->error);
        value_ = std::move(*state_->value);
      }
      return *value_;
    }

   private:
    std::shared_ptr<State> state_;
    std::optional<T> value_;
  };

  explicit PendingRead(std::shared_ptr<Read> read) : read_(std::move(read)) {}

  std::shared_ptr<Read> read_;
};

}  // namespace ulvane::ui::main_window
