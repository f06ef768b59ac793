/*
 * Grabs F1 on the X root window and reports its presses and releases from a background thread.
 * grab_f1 does the whole set-up on the caller's thread and starts the new thread last; from then
 * on run owns the connection and closes it when its loop ends. The destructor wakes that loop
 * through a pipe and joins it, and closes the connection itself only when the thread was not
 * started.
 */
#include "src/platform/hotkey/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/platform/x11/event_loop.hpp"
#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform {
namespace {

// The grab must hold whatever the lock keys are: none, Caps Lock, Num Lock (Mod2), both.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

base::Result<std::unique_ptr<X11Hotkey>> X11Hotkey::grab_f1(const std::string& display_name,
                                                            Callback callback,
                                                            LostCallback on_lost) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) {
    return base::fail(base::ErrorKind::io, "cannot open display {}",
                      display_name.empty() ? "$DISPLAY" : display_name);
  }
  // From here the object owns the connection, so each early return below closes it through the
  // destructor.
  std::unique_ptr<X11Hotkey> hotkey(new X11Hotkey());
  hotkey->display_ = display;
  x11::survive_connection_loss(display, &hotkey->lost_);
  hotkey->callback_ = std::move(callback);
  hotkey->on_lost_ = std::move(on_lost);
  hotkey->keycode_ = XKeysymToKeycode(display, XK_F1);
  if (hotkey->keycode_ == 0) {
    return base::fail(base::ErrorKind::not_found, "the keyboard has no F1 key");
  }
  Window root = DefaultRootWindow(display);
  int error = 0;
  {
    // XGrabKey gets no reply, so a refusal shows only once the trap has synced with the server.
    x11::ErrorTrap trap(display);
    for (unsigned int mods : kLockVariants) {
      XGrabKey(display, static_cast<int>(hotkey->keycode_), mods, root, False, GrabModeAsync,
               GrabModeAsync);
    }
    error = trap.sync();
    // Some of the four variants may have been granted before another was refused. All are given
    // back, so F1 is held for every lock state or for none.
    if (error != 0) {
      for (unsigned int mods : kLockVariants) {
        XUngrabKey(display, static_cast<int>(hotkey->keycode_), mods, root);
      }
    }
  }
  if (error == BadAccess) {
    hotkey->keycode_ = 0;
    return base::fail(base::ErrorKind::conflict, "F1 is already grabbed by another program");
  }
  if (error != 0) {
    hotkey->keycode_ = 0;
    return base::fail(base::ErrorKind::io, "grabbing F1 failed with X error {}", error);
  }
  // Without this a held key sends release and press pairs. With it only the presses repeat, so the
  // callback can get Pressed several times before one Released.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  XSelectInput(display, root, KeyPressMask | KeyReleaseMask);
  XFlush(display);
  if (::pipe2(hotkey->wake_, O_CLOEXEC) != 0) {
    return base::fail(base::ErrorKind::io, "pipe: {}", std::strerror(errno));
  }
  // Started last, since run reads the fields set above without a lock.
  hotkey->thread_ = std::thread([self = hotkey.get()] { self->run(); });
  return hotkey;
}

X11Hotkey::~X11Hotkey() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    // The pipe may be closed only after the join, because the loop polls it until then.
    thread_.join();
  }
  if (display_) {  // the thread never ran; closing drops any grab
    XCloseDisplay(display_);
    x11::forget_display(display_);
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void X11Hotkey::run() {
  x11::LoopHandlers handlers;
  handlers.on_event = [this](XEvent& event) {
    // While F1 is held the server sends this connection the other keys as well, so the key code is
    // compared.
    if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.keycode == keycode_) {
      callback_(event.type == KeyPress ? HotkeyState::Pressed : HotkeyState::Released);
    }
  };
  auto end = x11::run_event_loop(display_, lost_, wake_[0], handlers);
  // Closed here: after a loss only this thread may touch the display. The server drops the
  // grab with the connection.
  XCloseDisplay(display_);
  x11::forget_display(display_);
  display_ = nullptr;
  // A stop asked for by the destructor ends without a report; only a loss is told.
  if (end == x11::LoopEnd::Lost && on_lost_) {
    on_lost_(base::fail(base::ErrorKind::io, "the connection to the X server was lost"));
  }
}

}  // namespace ulvane::platform
