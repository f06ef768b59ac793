#pragma once
// The mouse listener: the system-wide input listener on a thread of its own, feeding the
// gesture detector, whose events go to the bus. A listener that fails or loses its
// connection is started again after a pause, for as long as the listener object lives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "src/app/events/event_bus.hpp"
#include "src/app/events/gesture.hpp"
#include "src/platform/input_listener/x11_input_listener.hpp"

namespace ulvane::app::events {

class MouseListener {
 public:
  struct Options {
    std::string display;      // empty: $DISPLAY
    EventBus* bus = nullptr;  // null: the global bus
    std::chrono::milliseconds restart_pause{1000};
    // Used when the desktop publishes no double-click time.
    GestureClock::duration double_click_interval = kDefaultDoubleClickInterval;
    // Told how each attempt ended, on the listener thread.
    std::function<void(const base::Result<void>&)> on_attempt_end;
    std::function<void()> on_ready;  // each time recording has started
  };

  static std::unique_ptr<MouseListener> start(Options options);
  ~MouseListener();  // stops listening and waits for the thread
  MouseListener(const MouseListener&) = delete;
  MouseListener& operator=(const MouseListener&) = delete;

  bool is_running() const;

 private:
  explicit MouseListener(Options options);
  void run();
  void on_input(const platform::InputEvent& event);

  Options options_;
  platform::X11InputListener listener_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  MouseState state_;  // kept across restarts; only the listener thread touches it
  std::thread thread_;
};

}  // namespace ulvane::app::events
