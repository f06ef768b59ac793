#pragma once
// The loop of a thread that owns an X connection: events go to a handler, bytes written to a
// wake-up pipe to another, until asked to stop or until the server goes away. Call it on the
// thread that closes the display: after a lost connection Xlib keeps the display locked for
// the thread that noticed, and closing it from another thread would wait for ever.

#include <X11/Xlib.h>

#include <functional>

namespace ulvane::platform::x11 {

enum class LoopEnd { Stopped, Lost };

struct LoopHandlers {
  std::function<void(XEvent&)> on_event;
  // A byte read from the wake-up pipe; returning false stops the loop.
  std::function<bool(char)> on_wake;
};

// `lost` is the flag given to survive_connection_loss for `display`.
LoopEnd run_event_loop(Display* display, const bool& lost, int wake_fd,
                       const LoopHandlers& handlers);

}  // namespace ulvane::platform::x11
