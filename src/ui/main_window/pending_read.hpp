#pragma once
// A value read on a thread of its own while the UI thread goes on, waited for where it is first
// needed: a read of the local database that a frame shows but the work before that frame does
// not depend on. The last copy dropped waits for a read still running, so no read outlives
// its owner (nor the logger it reports to).

#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace ulvane::ui::main_window {

template <typename T>
class PendingRead {
 public:
  // Already there.
  explicit PendingRead(T value = T{}) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    value_ = promise.get_future().share();
  }

  // Runs `read` on a thread of its own; on the calling thread when no thread can be made.
  template <typename Read>
  static PendingRead start(Read read) {
    try {
      return PendingRead(std::async(std::launch::async, read).share());
    } catch (const std::system_error&) {
      return PendingRead(read());
    }
  }

  // Waits for the read when it is still running.
  const T& get() const { return value_.get(); }

 private:
  explicit PendingRead(std::shared_future<T> value) : value_(std::move(value)) {}

  std::shared_future<T> value_;
};

}  // namespace ulvane::ui::main_window
