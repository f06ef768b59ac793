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
#include <vector>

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

  // Begins `read` at once on `pool`'s prompt lane, for a read that must not queue behind the
  // pool's work (start-up, while the pool reads a page's trees). One the lane cannot take runs
  // where it is needed.
  template <typename F>
  static PendingRead start_now(kit::BackgroundExecutor& pool, F read) {
    auto state = std::make_shared<State>(std::function<T()>(std::move(read)));
    pool.run_prompt([state] { state->run(); });
    return PendingRead(std::make_shared<Read>(std::move(state)));
  }

  // Runs the read here when no pool thread has begun it, else waits for it.
  const T& get() const { return read_->get(); }

  // The value is there: get() does not wait.
  bool ready() const { return read_->ready(); }
  // A thread has taken the read up (it may be done): dropping it waits for it.
  bool begun() const { return read_->begun(); }

  // Calls `fn` once the value is there: here when it is, else on the thread that finishes the
  // read (which may be the one that calls get()). A read dropped before it began calls nothing.
  void when_ready(std::function<void()> fn) const { read_->when_ready(std::move(fn)); }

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
      std::vector<std::function<void()>> waiting;
      {
        std::lock_guard lock(mutex);
        value = std::move(result);
        error = failure;
        finished = true;
        waiting = std::move(callbacks);
      }
      done.notify_all();
      for (auto& fn : waiting) fn();
    }
    void wait() {
      std::unique_lock lock(mutex);
      done.wait(lock, [this] { return finished; });
    }
    bool is_finished() {
      std::lock_guard lock(mutex);
      return finished;
    }
    void when_finished(std::function<void()> fn) {
      {
        std::lock_guard lock(mutex);
        if (!finished) {
          callbacks.push_back(std::move(fn));
          return;
        }
      }
      fn();
    }

    std::function<T()> read;
    std::atomic<bool> taken{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> callbacks;
  };

  // The copies' share: the value once it is there.
  class Read {
   public:
    explicit Read(T value) : value_(std::move(value)) {}
    explicit Read(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read() {
      // Taken here, it never runs (nor calls anyone back); taken by a pool thread, it is waited
      // for.
      if (!state_) return;
      if (state_->taken.exchange(true)) {
        state_->wait();
      } else {
        std::lock_guard lock(state_->mutex);
        state_->callbacks.clear();
      }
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
    bool ready() { return value_ || state_->is_finished(); }
    bool begun() { return value_ || state_->taken; }
    void when_ready(std::function<void()> fn) {
      if (value_) return fn();
      state_->when_finished(std::move(fn));
    }

   private:
    std::shared_ptr<State> state_;
    std::optional<T> value_;
  };

  explicit PendingRead(std::shared_ptr<Read> read) : read_(std::move(read)) {}

  std::shared_ptr<Read> read_;
};

}  // namespace ulvane::ui::main_window
