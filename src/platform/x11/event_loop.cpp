#include "src/platform/x11/event_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ulvane::platform::x11 {

LoopEnd run_event_loop(Display* display, const bool& lost, int wake_fd,
                       const LoopHandlers& handlers) {
  for (;;) {
    // XPending reads the socket: a server that went away is noticed here and sets `lost`.
    while (!lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (handlers.on_event) handlers.on_event(event);
    }
    if (lost) return LoopEnd::Lost;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return LoopEnd::Lost;
    }
    if (fds[1].revents & POLLIN) {
      char bytes[16];
      ssize_t n = ::read(wake_fd, bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        if (!handlers.on_wake || !handlers.on_wake(bytes[i])) return LoopEnd::Stopped;
      }
    }
    if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN)) {
      // Let Xlib see the end of the stream, so that it marks the display as broken.
      (void)XPending(display);
      if (!lost) return LoopEnd::Lost;
    }
  }
}

}  // namespace ulvane::platform::x11
