/*
 * Holds a grab on F1, requests the popup when the key is released, and grabs again after the
 * connection is lost. The grab's error callback only sets a flag; the supervising thread wakes on
 * it, discards the old grab and retries until one holds or the destructor asks it to stop. The
 * first grab is made by start_hotkey on the caller's thread, and its failure is not retried.
 */
#include "src/app/hotkey/hotkey.hpp"

#include "src/logging/logging.hpp"

namespace ulvane::app::hotkey {
namespace {
constexpr const char* kTarget = "ulvane::app::hotkey";
}

void on_hotkey_event(platform::HotkeyState state, const std::function<void()>& show_popup) {
  bool released = state == platform::HotkeyState::Released;
  ULV_DEBUG(kTarget, "Hotkey event received: F1, state={}", released ? "Released" : "Pressed");
  if (!released) return;
  ULV_DEBUG(kTarget, "F1 detected - triggering Create Cell Popup");
  show_popup();
}

base::Result<std::unique_ptr<platform::X11Hotkey>> Hotkey::grab() {
  return platform::X11Hotkey::grab_f1(
      display_, [this](platform::HotkeyState state) { on_hotkey_event(state, show_popup_); },
      [this](const base::Error& error) {
        // Replacing the grab is left to supervise; this only records the loss and wakes it.
        ULV_ERROR(kTarget, "F1 hotkey stopped: {}", error.message);
        std::lock_guard lock(mutex_);
        lost_ = true;
        wake_.notify_all();
      });
}

Hotkey::~Hotkey() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // After a failed first grab the thread was never started, so there is nothing to join.
  if (thread_.joinable()) thread_.join();
}

void Hotkey::supervise() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return lost_ || stopping_; });
    if (stopping_) break;
    // Cleared before the new grab is made, so a loss reported by that grab right away is kept and
    // seen by the next wait.
    lost_ = false;
    // The error callback and the destructor need this mutex, so it is not held while the old grab
    // is torn down or the caller is told.
    lock.unlock();
    grab_.reset();  // its thread has ended
    if (options_.on_attempt_end) {
      options_.on_attempt_end("the connection to the X server was lost");
    }
    lock.lock();
    // Try again after each pause until a grab holds or the hot key is dropped.
    while (!stopping_) {
      ULV_INFO(kTarget, "Grabbing F1 again in {} ms", options_.restart_pause.count());
      // True only when stopping; a pause that runs out returns false and leads to the next
      // attempt.
      if (wake_.wait_for(lock, options_.restart_pause, [this] { return stopping_; })) break;
      lock.unlock();
      auto again = grab();
      lock.lock();
      if (again) {
        grab_ = std::move(*again);
        ULV_INFO(kTarget, "F1 hotkey registered again");
        if (options_.on_grabbed_again) options_.on_grabbed_again();
        break;
      }
      ULV_WARN(kTarget, "F1 hotkey unavailable: {}", again.error());
      if (options_.on_attempt_end) {
        lock.unlock();
        options_.on_attempt_end(again.error());
        lock.lock();
      }
    }
  }
  lock.unlock();
  grab_.reset();
}

std::unique_ptr<Hotkey> start_hotkey(const std::string& display, std::function<void()> show_popup,
                                     HotkeyOptions options) {
  std::unique_ptr<Hotkey> hotkey(new Hotkey());
  hotkey->display_ = display;
  hotkey->show_popup_ = std::move(show_popup);
  hotkey->options_ = std::move(options);
  // The display, callback and options must be set by now: grab reads the display, and a key event
  // may use the callback as soon as the grab holds.
  auto grabbed = hotkey->grab();
  if (!grabbed) {
    ULV_WARN(kTarget, "F1 hotkey unavailable, going on without it: {}", grabbed.error());
    return nullptr;
  }
  ULV_INFO(kTarget, "F1 hotkey registered successfully");
  // Stored before the thread starts, since from then on supervise replaces and resets it.
  hotkey->grab_ = std::move(*grabbed);
  hotkey->thread_ = std::thread([self = hotkey.get()] { self->supervise(); });
  return hotkey;
}

}  // namespace ulvane::app::hotkey
