#pragma once
// What the clipboard watcher needs of the system clipboard: a change count that is cheap to
// read, and the content, read only after a change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace ulvane::platform {

// Image data in a file format (PNG, JPEG, ...), as the owner offered it.
struct EncodedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;  // the form it was offered in
};

// Pixels without a format: 8-bit RGBA, rows top to bottom.
struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// An image over the reader's limit, left unread.
struct OversizedImage {
  std::size_t size = 0;  // at least this many bytes
};

using ClipboardImage = std::variant<EncodedImage, RawImage, OversizedImage>;

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  // Counts every change of the clipboard's content since the source was made. Any thread.
  virtual std::int64_t change_count() = 0;
  // ErrorKind::not_found when the clipboard holds no image. Blocks for a bounded time.
  virtual base::Result<ClipboardImage> read_image() = 0;
  // ErrorKind::not_found when the clipboard holds no text. Blocks for a bounded time.
  virtual base::Result<std::string> read_text() = 0;
};

}  // namespace ulvane::platform
