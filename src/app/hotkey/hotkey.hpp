#pragma once
// F1 anywhere opens quick capture: the request goes out when the key comes up, once per
// press. Without the hot key (another program holds F1, no display) the client runs on.

#include <functional>
#include <memory>
#include <string>

#include "src/platform/hotkey/x11_hotkey.hpp"

namespace ulvane::app::hotkey {

// What a hot-key event leads to; runs on the hot key's thread.
void on_hotkey_event(platform::HotkeyState state, const std::function<void()>& show_popup);

// Grabs F1 on `display` (empty: $DISPLAY). On failure logs a warning and returns null.
std::unique_ptr<platform::X11Hotkey> start_hotkey(const std::string& display,
                                                  std::function<void()> show_popup);

}  // namespace ulvane::app::hotkey
