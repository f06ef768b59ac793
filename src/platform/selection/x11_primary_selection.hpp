#pragma once
// The PRIMARY selection on X11, on a connection and thread of its own: it notes when the
// selection changes owner (XFixes) and reads the selected text on request. A selection is
// only taken when it changed owner after a given instant, so an old selection left in some
// window does not count as what the user just selected.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace ulvane::platform {
namespace x11 {
class SelectionReader;
}

class X11PrimarySelection {
 public:
  using Clock = std::chrono::steady_clock;

  static base::Result<std::unique_ptr<X11PrimarySelection>> open(const std::string& display_name);
  ~X11PrimarySelection();

  // The text of PRIMARY when its owner changed at or after `since`. A change is waited for
  // up to `settle` (it reaches us a moment after the gesture that caused it; a later one
  // belongs to something else), the owner's answer up to `timeout`. ErrorKind::not_found
  // when there is no new selection. Blocks: not for the main thread.
  base::Result<std::string> read_text_since(Clock::time_point since,
                                            std::chrono::milliseconds settle,
                                            std::chrono::milliseconds timeout);

  // The text PRIMARY holds now, however long ago it was selected; the owner's answer is
  // waited for up to `timeout`. ErrorKind::not_found when nothing is selected or it is no
  // text. Blocks: not for the main thread.
  base::Result<std::string> read_text(std::chrono::milliseconds timeout);

  // The X server went away; a new reader is needed.
  bool lost() const;

 private:
  explicit X11PrimarySelection(std::unique_ptr<x11::SelectionReader> reader);
  std::unique_ptr<x11::SelectionReader> reader_;
};

}  // namespace ulvane::platform
