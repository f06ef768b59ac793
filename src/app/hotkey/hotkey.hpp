#pragma once
// F1 anywhere opens quick capture: the request goes out when the key comes up, once per
// press. Without the hot key (another program holds F1, no display) the client runs on. When
// the X server goes away the grab is tried again after a pause, for as long as the hot key
// object lives.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "src/platform/hotkey/x11_hotkey.hpp"

namespace ulvane::app::hotkey {

// What a hot-key event leads to; runs on the hot key's thread.
void on_hotkey_event(platform::HotkeyState state, const std::function<void()>& show_popup);

struct HotkeyOptions {
  std::chrono::milliseconds restart_pause{1000};
  // Told how each grab ended or failed to start again, on the supervising thread.
  std::function<void(const std::string&)> on_attempt_end;
  std::function<void()> on_grabbed_again;
};

class Hotkey {
 public:
  ~Hotkey();  // releases the grab and stops trying
  Hotkey(const Hotkey&) = delete;
  Hotkey& operator=(const Hotkey&) = delete;

 private:
  friend std::unique_ptr<Hotkey> start_hotkey(const std::string&, std::function<void()>,
                                              HotkeyOptions);
  Hotkey() = default;
  base::Result<std::unique_ptr<platform::X11Hotkey>> grab();
  void supervise();

  std::string display_;
  std::function<void()> show_popup_;
  HotkeyOptions options_;
  std::unique_ptr<platform::X11Hotkey> grab_;  // the supervisor's
  std::mutex mutex_;
  std::condition_variable wake_;
  bool lost_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// Grabs F1 on `display` (empty: $DISPLAY). On failure logs a warning and returns null.
std::unique_ptr<Hotkey> start_hotkey(const std::string& display, std::function<void()> show_popup,
                                     HotkeyOptions options = {});

}  // namespace ulvane::app::hotkey
