#pragma once
// The PRIMARY selection on X11, on a connection and thread of its own: it notes when the
// selection changes owner (XFixes) and reads the selected text on request. A selection is
// only taken when it changed owner after a given instant, so an old selection left in some
// window does not count as what the user just selected.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.hpp"

typedef struct _XDisplay Display;

namespace ulvane::platform {

class X11PrimarySelection {
 public:
  using Clock = std::chrono::steady_clock;

  static base::Result<std::unique_ptr<X11PrimarySelection>> open(const std::string& display_name);
  ~X11PrimarySelection();
  X11PrimarySelection(const X11PrimarySelection&) = delete;
  X11PrimarySelection& operator=(const X11PrimarySelection&) = delete;

  // The text of PRIMARY when its owner changed at or after `since`. A change is waited for
  // up to `settle` (it reaches us a moment after the gesture that caused it; a later one
  // belongs to something else), the owner's answer up to `timeout`. ErrorKind::not_found
  // when there is no new selection. Blocks: not for the main thread.
  base::Result<std::string> read_text_since(Clock::time_point since,
                                            std::chrono::milliseconds settle,
                                            std::chrono::milliseconds timeout);

 private:
  X11PrimarySelection() = default;
  void run();

  Display* display_ = nullptr;  // the thread's alone
  unsigned long window_ = 0;
  int wake_[2] = {-1, -1};
  int xfixes_event_base_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> last_owner_change_;
  bool request_ = false;                             // a read is wanted
  std::optional<base::Result<std::string>> answer_;  // the thread's answer to it
};

}  // namespace ulvane::platform
