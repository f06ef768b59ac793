#pragma once
// One selection (PRIMARY, CLIPBOARD) on a connection and thread of its own: it counts the
// selection's changes of owner (XFixes) and reads its content on request. A lost X server
// ends the thread; every read then fails at once, and the owner of the reader opens a new one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "src/platform/x11/selection_transfer.hpp"

namespace ulvane::platform::x11 {

class SelectionReader {
 public:
  using Clock = std::chrono::steady_clock;

  // `display_name` empty: $DISPLAY. `selection`: the atom's name.
  static base::Result<std::unique_ptr<SelectionReader>> open(const std::string& display_name,
                                                             const std::string& selection);
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Changes of owner since opening (a program took the selection, or its owner went away).
  std::int64_t owner_changes() const { return changes_; }
  // Whether the owner changed at or after `since`, waiting for that up to `until`.
  bool wait_for_owner_change(Clock::time_point since, Clock::time_point until);

  // The content in `target` (an atom name such as "UTF8_STRING"); blocks up to `timeout`.
  // Any thread but the reader's own; one read at a time.
  base::Result<SelectionData> read(const std::string& target, std::size_t max_bytes,
                                   std::chrono::milliseconds timeout);
  // The forms the owner offers.
  base::Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout);

  // The connection to the X server was lost; the reader is of no further use.
  bool lost() const { return ended_; }

 private:
  struct Request {
    std::string target;
    std::size_t max_bytes = 0;
    Clock::time_point deadline;
  };

  SelectionReader() = default;
  void run();
  void on_event(XEvent& event);
  void serve_request();

  Display* display_ = nullptr;  // the thread's alone once it runs; it closes it
  bool xlib_lost_ = false;      // written by Xlib on the reader's thread
  Window window_ = 0;
  Atom selection_ = 0;
  Atom property_ = 0;
  int xfixes_event_base_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  std::atomic<std::int64_t> changes_{0};
  std::atomic<bool> ended_{false};
  std::mutex read_mutex_;  // one read at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> last_change_;
  std::optional<Request> request_;
  std::optional<base::Result<SelectionData>> answer_;
  std::vector<std::string> target_names_;  // of the last TARGETS answer
};

}  // namespace ulvane::platform::x11
