/*
 * Runs the input listener on its own thread, turns each input event into gestures and emits them
 * on the bus. The thread loops over listen attempts until the destructor clears the running flag,
 * wakes any pause, stops the listener and joins.
 */
#include "src/app/events/mouse_listener.hpp"

#include "src/logging/logging.hpp"

namespace ulvane::app::events {
namespace {
constexpr const char* kTarget = "ulvane::app::events::mouse_listener";
}

MouseListener::MouseListener(Options options)
    : options_(std::move(options)), listener_(options_.display) {
  if (!options_.bus) options_.bus = &global_event_bus();
}

std::unique_ptr<MouseListener> MouseListener::start(Options options) {
  std::unique_ptr<MouseListener> listener(new MouseListener(std::move(options)));
  // Started only once the object is fully built, as run uses its members; the raw pointer stays
  // valid because the destructor joins.
  listener->thread_ = std::thread([self = listener.get()] { self->run(); });
  return listener;
}

MouseListener::~MouseListener() {
  ULV_DEBUG(kTarget, "Dropping mouse listener");
  {
    // Taken so that the flag cannot change between the pause's check and its sleep, which would
    // lose the wake-up.
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  listener_.stop();
  if (thread_.joinable()) thread_.join();
}

// The flag falls only in the destructor, so this stays true during a restart pause.
bool MouseListener::is_running() const {
  bool running = running_;
  if (!running) ULV_WARN(kTarget, "Mouse listener is not running!");
  return running;
}

void MouseListener::on_input(const platform::InputEvent& event) {
  if (!running_) return;
  GestureClock::duration interval = options_.double_click_interval;
  // Asked again for each event, so the desktop's current value wins over the option.
  if (auto desktop = listener_.double_click_interval()) interval = *desktop;
  auto gestures = detect_gesture(state_, event, GestureClock::now(), interval);
  // With no subscriber the bus refuses the event and the gesture is dropped.
  for (const auto& gesture : gestures) (void)options_.bus->emit_mouse(gesture);
}

void MouseListener::run() {
  ULV_DEBUG(kTarget, "Mouse listener thread started");
  const platform::X11InputListener::Callback callback = [this](const platform::InputEvent& e) {
    on_input(e);
  };
  while (running_) {
    auto result = listener_.listen(callback, options_.on_ready);
    if (options_.on_attempt_end) options_.on_attempt_end(result);
    if (!running_) break;
    // An attempt that ended without error is repeated at once; only a failure waits.
    if (result) {
      ULV_INFO(kTarget, "Mouse listener ended without being asked to; starting it again");
      continue;
    }
    ULV_ERROR(kTarget, "Mouse listener failed: {}", result.error());
    ULV_INFO(kTarget, "Restarting the mouse listener in {} ms", options_.restart_pause.count());
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, options_.restart_pause, [this] { return !running_; });
    if (running_) ULV_INFO(kTarget, "Restarting the mouse listener");
  }
  ULV_DEBUG(kTarget, "Mouse listener thread exiting");
}

}  // namespace ulvane::app::events
