#pragma once
// A mutex around one value that never re-enters and remembers a failed holder.
//
// Locking it again on the thread that holds it would deadlock; debug builds stop the program
// there instead, naming the lock. A holder left by an exception poisons it: every later lock
// reports the poisoning (as an error of kind `conflict`) until `clear_poison`, so the callers'
// recovery paths run instead of working on half-changed state.

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace ulvane::app::state {

namespace detail {
[[noreturn]] void relocked_on_same_thread(const char* name);
}

template <typename T>
class StateLock {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->holder_.store(std::thread::id(), std::memory_order_relaxed);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class StateLock;
    explicit Guard(StateLock& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    StateLock* owner_;
    int exceptions_;
  };

  explicit StateLock(const char* name) : name_(name) {}
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Blocks until the value is free; fails when an earlier holder left by an exception. The
  // lock is released again before a failure is returned.
  base::Result<Guard> lock() {
#ifndef NDEBUG
    if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      detail::relocked_on_same_thread(name_);
#endif
    mutex_.lock();
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    Guard guard(*this);
    if (poisoned_) return base::fail(base::ErrorKind::conflict, "{} is poisoned", name_);
    return guard;
  }

  // Runs `fn(T&)` under the lock; the poisoning as an error.
  template <typename F>
  auto with(F&& fn) -> base::Result<decltype(fn(std::declval<T&>()))> {
    auto guard = lock();
    if (!guard) return std::move(guard).take_error();
    if constexpr (std::is_void_v<decltype(fn(std::declval<T&>()))>) {
      fn(**guard);
      return {};
    } else {
      return fn(**guard);
    }
  }

  bool held_by_current_thread() const {
    return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  bool is_poisoned() {
    std::lock_guard hold(mutex_);
    return poisoned_;
  }
  // Only for a state that has been put right again (tests, a restarted shell).
  void clear_poison() {
    std::lock_guard hold(mutex_);
    poisoned_ = false;
  }

 private:
  const char* name_;
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  bool poisoned_ = false;
  T value_{};
};

}  // namespace ulvane::app::state
