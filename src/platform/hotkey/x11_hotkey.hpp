#pragma once
// The global F1 key on X11: a passive grab on the root window, for every combination of
// Caps Lock and Num Lock, on a connection and thread of its own. Auto-repeat is made
// detectable, so a held key gives one release.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

typedef struct _XDisplay Display;

namespace ulvane::platform {

enum class HotkeyState { Pressed, Released };

class X11Hotkey {
 public:
  using Callback = std::function<void(HotkeyState)>;
  using LostCallback = std::function<void(const base::Error&)>;

  // `display_name` empty: $DISPLAY. Fails with ErrorKind::conflict when another program holds
  // the key, ErrorKind::io when the display cannot be opened. The callbacks run on the
  // hot key's thread; `on_lost` once, when the X server goes away (the thread then ends).
  static base::Result<std::unique_ptr<X11Hotkey>> grab_f1(const std::string& display_name,
                                                          Callback callback,
                                                          LostCallback on_lost = nullptr);
  ~X11Hotkey();  // releases the grab and stops the thread
  X11Hotkey(const X11Hotkey&) = delete;
  X11Hotkey& operator=(const X11Hotkey&) = delete;

 private:
  X11Hotkey() = default;
  void run();

  Display* display_ = nullptr;  // the thread's once it runs; it closes it
  bool lost_ = false;           // set by Xlib
  unsigned int keycode_ = 0;
  Callback callback_;
  LostCallback on_lost_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace ulvane::platform
