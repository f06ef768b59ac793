#pragma once
// The clipboard watcher: while the client runs it follows the system clipboard, and each new
// content becomes a clipboard entry. Images are stored in the blob store (pixels without a
// format always as PNG), text is taken trimmed; the same content twice in a row is taken once.
// Everything but the reading of the clipboard runs on the main thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/trace_manager.hpp"
#include "src/platform/clipboard/clipboard_source.hpp"

namespace kit {
class App;
}

namespace ulvane::backend::clipboard {

// Images longer than this, as read or as they would be stored, are refused with a toast.
inline constexpr std::size_t kMaxImageBytes = 100 * 1048576;

struct TextContent {
  std::string text;  // white space removed at both ends
  std::size_t char_count = 0;
  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ImageContent {
  base::Uuid blob_id;
  std::string mime_type;
  std::uint64_t size = 0;  // of the stored data
  friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

using ClipboardContent = std::variant<TextContent, ImageContent>;

struct ClipboardEntry {
  base::Uuid id;
  ClipboardContent content;
};

TraceContentType trace_content_type(const ClipboardEntry& entry);

ClipboardEntry create_text_entry(std::string text);

// SipHash-1-3 with zero keys over the text and a 0xFF byte, or over the blob id's 16 bytes.
std::uint64_t generate_content_hash(const ClipboardContent& content);

// Logs the entry; writes nothing. Never fails.
base::Result<void> process_clipboard_entry(const ClipboardEntry& entry);

base::Result<Bytes> convert_raw_pixels_to_png(const RawPixels& image);

// Stores through the application's blob store (its global), on the main thread.
base::Result<base::Uuid> store_image_with_global_manager(Bytes data, std::string mime_type,
                                                         kit::App& app);

// What the watcher reaches outside itself (the application's windows plug in here), and its
// limit.
struct WatcherOptions {
  // Empties the application's own clipboard of copied cells; at every change.
  std::function<void()> clear_own_clipboard;
  // Without one, the warning goes to the log.
  std::function<void(const std::string&)> show_warning_toast;
  // Each entry after it was processed.
  std::function<void(const ClipboardEntry&)> on_entry;
  std::size_t max_image_bytes = kMaxImageBytes;
};

class ClipboardWatcher {
 public:
  ClipboardWatcher() : enabled_(std::make_shared<std::atomic<bool>>(true)) {}

  bool monitoring_enabled() const { return *enabled_; }

  // Follows `source` every 50 ms on the main thread, for as long as the application runs.
  // Content already on the clipboard is not taken.
  void start_monitoring(kit::App& app, std::shared_ptr<platform::ClipboardSource> source,
                        WatcherOptions options) const;

 private:
  std::shared_ptr<std::atomic<bool>> enabled_;  // shared by copies
};

}  // namespace ulvane::backend::clipboard
