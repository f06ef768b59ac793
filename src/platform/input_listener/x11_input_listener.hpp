#pragma once
// The system-wide mouse on X11: XRecord watches every client's button and motion events
// without taking them. Positions are moved so that (0, 0) is the top-left corner of the
// primary monitor.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "src/platform/input_event.hpp"

namespace ulvane::platform {

class X11InputListener {
 public:
  using Callback = std::function<void(const InputEvent&)>;

  // `display_name` empty: $DISPLAY.
  explicit X11InputListener(std::string display_name);
  ~X11InputListener();
  X11InputListener(const X11InputListener&) = delete;
  X11InputListener& operator=(const X11InputListener&) = delete;

  // Records on the calling thread, calling `callback` for each event, until stop() (success)
  // or until recording cannot start or the connection is lost (an error, never silence).
  // `on_ready` is told once the server records (events before that are not seen).
  base::Result<void> listen(const Callback& callback,
                            const std::function<void()>& on_ready = nullptr);

  // The desktop's double-click time, read when listening started; none without a settings
  // manager. Call on the listening thread (from the callback).
  std::optional<std::chrono::milliseconds> double_click_interval() const { return double_click_; }

  // Any thread: makes a running or the next listen() return. Clears itself when listen returns.
  void stop();

 private:
  std::string display_name_;
  std::optional<std::chrono::milliseconds> double_click_;
  int wake_[2] = {-1, -1};
};

}  // namespace ulvane::platform
