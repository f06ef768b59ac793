/*
 * Reads images and text from the CLIPBOARD selection and counts its changes, carrying the count
 * over when the connection has to be replaced. Both reads take the mutex, get a live reader from
 * reader(), ask which targets are offered and fetch them in a fixed order of preference. The mutex
 * also guards earlier_changes_, the sum left by readers already given up, and last_attempt_, so
 * reader() expects its caller to hold it.
 */
#include "src/platform/clipboard/x11_clipboard.hpp"

#include <algorithm>
#include <array>

#include "src/platform/x11/selection_reader.hpp"

namespace ulvane::platform {
namespace {

// In order of preference; all are forms the blob store keeps.
constexpr std::array<const char*, 9> kImageForms = {"image/png",  "image/jpeg", "image/jpg",
                                                    "image/gif",  "image/webp", "image/bmp",
                                                    "image/tiff", "image/tif",  "image/svg+xml"};

std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // A Latin-1 byte equals its Unicode code point, so from 0x80 up it takes two UTF-8 bytes:
      // 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

bool offers(const std::vector<std::string>& targets, const std::string& form) {
  return std::find(targets.begin(), targets.end(), form) != targets.end();
}

// The count is read often; a server that is gone is looked for again at this pace.
constexpr auto kReconnectPause = std::chrono::seconds(1);

}  // namespace

// Fails when the first connection cannot be made; reconnecting applies only to an object that was
// opened once.
base::Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(const std::string& display_name,
                                                               std::size_t max_image_bytes,
                                                               std::chrono::milliseconds timeout) {
  std::unique_ptr<X11Clipboard> self(new X11Clipboard());
  self->display_name_ = display_name;
  self->max_image_bytes_ = max_image_bytes;
  self->timeout_ = timeout;
  auto reader = x11::SelectionReader::open(display_name, "CLIPBOARD");
  if (!reader) return std::move(reader).take_error();
  self->reader_ = std::move(*reader);
  return self;
}

X11Clipboard::~X11Clipboard() = default;

base::Result<x11::SelectionReader*> X11Clipboard::reader() {
  if (reader_ && !reader_->lost()) return reader_.get();
  // Set before the outcome is known, so a failed attempt, even one made by a read, also delays the
  // next try from change_count.
  last_attempt_ = std::chrono::steady_clock::now();
  if (reader_) {
    // Whatever the clipboard held went with the server: that is a change too.
    earlier_changes_ += reader_->owner_changes() + 1;
    // Dropped before the new connection is tried: if that fails, the next call finds no old reader
    // and cannot add its changes again. A reader that counted 4 changes raises the sum by 5, once.
    reader_.reset();
  }
  auto reader = x11::SelectionReader::open(display_name_, "CLIPBOARD");
  if (!reader) return std::move(reader).take_error();
  reader_ = std::move(*reader);
  return reader_.get();
}

std::int64_t X11Clipboard::change_count() {
  std::lock_guard lock(mutex_);
  // Only the count waits between attempts; read_image and read_text try to reconnect at once.
  if ((!reader_ || reader_->lost()) &&
      std::chrono::steady_clock::now() - last_attempt_ >= kReconnectPause) {
    (void)reader();
  }
  return earlier_changes_ + (reader_ ? reader_->owner_changes() : 0);
}

base::Result<ClipboardImage> X11Clipboard::read_image() {
  std::lock_guard lock(mutex_);
  auto reader = this->reader();
  if (!reader) return std::move(reader).take_error();
  auto targets = (*reader)->targets(timeout_);
  if (!targets) return std::move(targets).take_error();
  for (const char* form : kImageForms) {
    if (!offers(*targets, form)) continue;
    auto data = (*reader)->read(form, max_image_bytes_, timeout_);
    if (!data) return std::move(data).take_error();
    // An oversized image was left unread, so its format is not checked. Otherwise, data that is
    // not in 8-bit units is no file content, and the next form is tried.
    if (data->oversize == 0 && data->format != 8) continue;
    base::Result<ClipboardImage> image = ClipboardImage{};
    if (data->oversize > 0) {
      image->emplace<OversizedImage>(OversizedImage{data->oversize});
    } else {
      image->emplace<EncodedImage>(EncodedImage{std::move(data->bytes), form});
    }
    return image;
  }
  return base::fail(base::ErrorKind::not_found, "the clipboard holds no image");
}

base::Result<std::string> X11Clipboard::read_text() {
  std::lock_guard lock(mutex_);
  auto reader = this->reader();
  if (!reader) return std::move(reader).take_error();
  auto targets = (*reader)->targets(timeout_);
  if (!targets) return std::move(targets).take_error();
  // The first two forms are already UTF-8 and are returned unchanged; STRING is Latin-1 and comes
  // last, as it covers fewer characters.
  for (const char* form : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    if (!offers(*targets, form)) continue;
    // Text shares the limit set for images, but going over it is an error here, not a result that
    // carries the size.
    auto data = (*reader)->read(form, max_image_bytes_, timeout_);
    if (!data) return std::move(data).take_error();
    if (data->oversize > 0) {
      return base::fail(base::ErrorKind::invalid, "the clipboard text is too large ({} bytes)",
                        data->oversize);
    }
    if (data->format != 8) continue;
    if (std::string_view(form) == "STRING") return latin1_to_utf8(data->bytes);
    return std::string(data->bytes.begin(), data->bytes.end());
  }
  return base::fail(base::ErrorKind::not_found, "the clipboard holds no text");
}

}  // namespace ulvane::platform
