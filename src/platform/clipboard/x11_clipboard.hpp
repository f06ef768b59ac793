#pragma once
// The CLIPBOARD selection as the clipboard watcher's source: each change of owner counts as a
// change of content; images are read in the first image form the owner offers (PNG first),
// text as UTF-8. Reads of large content go in pieces (INCR) and give up after a timeout.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "src/platform/clipboard/clipboard_source.hpp"

namespace ulvane::platform {
namespace x11 {
class SelectionReader;
}

class X11Clipboard : public ClipboardSource {
 public:
  // `display_name` empty: $DISPLAY. Images longer than `max_image_bytes` are not read.
  static base::Result<std::unique_ptr<X11Clipboard>> open(
      const std::string& display_name, std::size_t max_image_bytes,
      std::chrono::milliseconds timeout = std::chrono::seconds(2));
  ~X11Clipboard() override;

  // Changes seen over every connection so far: a connection lost with the X server is
  // replaced at the next read, and the count goes on from where it was.
  std::int64_t change_count() override;
  base::Result<ClipboardImage> read_image() override;
  base::Result<std::string> read_text() override;

 private:
  X11Clipboard() = default;
  // The reader, opened again when the X server was lost.
  base::Result<x11::SelectionReader*> reader();

  std::string display_name_;
  std::size_t max_image_bytes_ = 0;
  std::chrono::milliseconds timeout_{2000};
  std::mutex mutex_;
  std::unique_ptr<x11::SelectionReader> reader_;
  std::int64_t earlier_changes_ = 0;  // of readers that were replaced
  std::chrono::steady_clock::time_point last_attempt_;
};

}  // namespace ulvane::platform
