#pragma once
// Xlib reports request errors through one process-wide handler. While a scope of this kind
// lives, errors on its display are recorded instead; other displays keep the old handler.

#include <X11/Xlib.h>

namespace ulvane::platform::x11 {

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer every request so far; the first error code, or 0.
  int sync();

 private:
  Display* display_;
};

// A broken connection ends the process in Xlib's default handler. For a display marked here
// it sets `*lost` instead, and every later call on that display returns at once. Unmark it
// after XCloseDisplay.
void survive_connection_loss(Display* display, bool* lost);
void forget_display(Display* display);

}  // namespace ulvane::platform::x11
