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

std::unique_ptr<platform::X11Hotkey> start_hotkey(const std::string& display,
                                                  std::function<void()> show_popup) {
  auto hotkey = platform::X11Hotkey::grab_f1(
      display, [show_popup = std::move(show_popup)](platform::HotkeyState state) {
        on_hotkey_event(state, show_popup);
      });
  if (!hotkey) {
    ULV_WARN(kTarget, "F1 hotkey unavailable, going on without it: {}", hotkey.error());
    return nullptr;
  }
  ULV_INFO(kTarget, "F1 hotkey registered successfully");
  return std::move(*hotkey);
}

}  // namespace ulvane::app::hotkey
