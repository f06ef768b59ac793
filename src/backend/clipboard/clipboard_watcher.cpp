/*
 * Polls the system clipboard's change count and turns new content into entries handed to a
 * callback. A pass on the main thread compares the count and, on a change, has the content read in
 * the background. The result comes back to the main thread, where it is checked for size, compared
 * by hash with the last content taken and, if an image, converted and stored. Only then is the
 * next pass scheduled, so one monitor's reads do not overlap and its own fields need no lock.
 */
#include "src/backend/clipboard/clipboard_watcher.hpp"

#include <chrono>
#include <cstring>

#include "base/unicode_text.hpp"
#include "kit/app.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::backend::clipboard {
namespace {

constexpr const char* kTarget = "ulvane::backend::clipboard";
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::uint64_t rotl(std::uint64_t x, int b) {
  // `b` must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined; the callers
  // pass constants from 13 to 32.
  return (x << b) | (x >> (64 - b));
}

// The four state words of SipHash, starting at the algorithm's standard constants. The order of
// steps and the rotation counts in round() define the hash, so changing one changes every result.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 with both keys zero (the key words drop out of the initial state).
std::uint64_t siphash13(const std::uint8_t* data, std::size_t length) {
  SipState s;
  // Full 8-byte words go through the loop and the rest into `last`: a length of 11 gives whole = 8
  // and a tail of 3 bytes.
  std::size_t whole = length - length % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Builds the word little-endian from single bytes, so the result depends neither on the
    // machine's byte order nor on the data's alignment.
    for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + static_cast<std::size_t>(b)];
    s.compress(m);
  }
  // The low byte of the length takes the top 8 bits. The tail has at most 7 bytes and fills only
  // the bits below: for 11 bytes, data[8] to data[10] land at shifts 0, 8 and 16. Empty input
  // still compresses one word, which is zero.
  std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
  for (std::size_t i = whole; i < length; ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  }
  s.compress(last);
  // Finalization: the marker separates it from the data words, and the three rounds are the 3 in
  // SipHash-1-3.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A hash of what was read, before anything is stored: the same image copied again is then
// recognised without storing it a second time.
std::uint64_t hash_of_read_image(const platform::ClipboardImage& image) {
  Bytes key;
  if (const auto* encoded = std::get_if<platform::EncodedImage>(&image)) {
    key.assign(encoded->mime_type.begin(), encoded->mime_type.end());
    // The zero byte ends the MIME name, so that moving bytes between the name and the data cannot
    // give the same key.
    key.push_back(0);
    key.insert(key.end(), encoded->bytes.begin(), encoded->bytes.end());
  } else if (const auto* raw = std::get_if<platform::RawImage>(&image)) {
    // One tag byte, then width and height of 4 bytes each. With the dimensions in the key, a 2x8
    // and a 4x4 image with the same 64 bytes of pixels still differ.
    key.resize(9);
    key[0] = 1;  // apart from every MIME name
    std::memcpy(key.data() + 1, &raw->width, 4);
    std::memcpy(key.data() + 5, &raw->height, 4);
    key.insert(key.end(), raw->rgba.begin(), raw->rgba.end());
  }
  return siphash13(key.data(), key.size());
}

std::size_t read_size(const platform::ClipboardImage& image) {
  if (const auto* encoded = std::get_if<platform::EncodedImage>(&image))
    return encoded->bytes.size();
  if (const auto* raw = std::get_if<platform::RawImage>(&image)) return raw->rgba.size();
  return std::get<platform::OversizedImage>(image).size;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, so the result is 1.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// In units of 1048576 bytes with one decimal: 157286400 bytes becomes "150.0".
std::string megabytes(std::size_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

// What one read of the clipboard found: an image, else text.
struct ClipboardRead {
  std::optional<platform::ClipboardImage> image;
  std::string image_error;
  std::optional<std::string> text;
};

// Runs on the background thread, so it touches nothing but the source. Text is asked for only when
// no image could be read; a failed text read leaves both values empty, which take() treats as no
// content.
ClipboardRead read_clipboard(platform::ClipboardSource& source) {
  ClipboardRead read;
  auto image = source.read_image();
  if (image) {
    read.image = std::move(*image);
    return read;
  }
  read.image_error = image.error();
  auto text = source.read_text();
  if (text) read.text = std::move(*text);
  return read;
}

// Must be owned by a shared_ptr, because the timer and the background job keep it alive through
// shared_from_this(). Nothing else holds it once start_monitoring() returns.
class Monitor : public std::enable_shared_from_this<Monitor> {
 public:
  Monitor(std::shared_ptr<std::atomic<bool>> enabled,
          std::shared_ptr<platform::ClipboardSource> source, WatcherOptions options)
      : enabled_(std::move(enabled)), source_(std::move(source)), options_(std::move(options)) {
    // Filled in here so that refuse_if_too_large() can call it unchecked; the other two callbacks
    // may stay empty and are tested before each call.
    if (!options_.show_warning_toast) {
      options_.show_warning_toast = [](const std::string& text) {
        ULV_WARN(kTarget, "Toast: {}", text);
      };
    }
  }

  void start(kit::App& app) {
    // Taken before the first pass, which then sees no change and leaves the content already there
    // alone.
    last_change_count_ = source_->change_count();
    ULV_INFO(kTarget, "Starting clipboard monitoring loop");
    pass(app);
  }

 private:
  void schedule(kit::App& app) {
    app.timer(kPollInterval, [self = shared_from_this()](kit::App& a) { self->pass(a); }).detach();
  }

  void pass(kit::App& app) {
    // Each path through a pass must lead to exactly one schedule(): none would end the polling,
    // two would double it. While disabled the stored count is not updated, so a change made
    // meanwhile is noticed once the flag is set again.
    if (!*enabled_) return schedule(app);
    std::int64_t count = source_->change_count();
    if (count == last_change_count_) return schedule(app);
    // Stored before the read starts, so a change that arrives during the read gives a different
    // count and is picked up by the next pass.
    last_change_count_ = count;
    if (options_.clear_own_clipboard) {
      options_.clear_own_clipboard();
      ULV_DEBUG(kTarget, "Cleared global clipboard due to system clipboard change");
    }
    // The owner of the clipboard may be slow to answer: the main thread does not wait for it.
    app.spawn_background(
           source_, [](std::shared_ptr<platform::ClipboardSource> s) { return read_clipboard(*s); },
           [self = shared_from_this()](ClipboardRead read, kit::App& a) {
             // Taken before the next pass is scheduled, so the hash of this content is in place
             // when the next one is compared.
             self->take(std::move(read), a);
             self->schedule(a);
           })
        .detach();
  }

  void take(ClipboardRead read, kit::App& app) {
    std::optional<std::uint64_t> hash;
    std::optional<ClipboardEntry> entry;
    if (read.image) {
      // Refused before anything else is done with it, hashing included.
      // Left unread by the source: over its limit, whatever size it could tell.
      bool unread = std::holds_alternative<platform::OversizedImage>(*read.image);
      // An OversizedImage has to stop here: create_image_entry() expects raw or encoded data, and
      // its std::get would throw on anything else.
      if (refuse_if_too_large(read_size(*read.image), false, unread)) return;
      hash = hash_of_read_image(*read.image);
      if (hash == last_content_hash_) return;  // not stored again
      entry = create_image_entry(std::move(*read.image), app);
    } else {
      ULV_TRACE(kTarget, "No image data detected: {}", read.image_error);
      if (read.text && !base::trim_unicode_whitespace(*read.text).empty()) {
        ULV_DEBUG(kTarget, "Detected text data, length: {} characters", count_chars(*read.text));
        entry = create_text_entry(std::move(*read.text));
        // Hashes the trimmed text, so " hi " copied after "hi" counts as the same content.
        hash = generate_content_hash(entry->content);
        if (hash == last_content_hash_) return;
      } else {
        ULV_TRACE(kTarget, "No valid clipboard content detected");
      }
    }
    if (!entry) return;
    // Reached only with an entry in hand. An image that was refused or could not be converted or
    // stored leaves the old hash, so copying it again tries again.
    last_content_hash_ = hash;
    if (auto processed = process_clipboard_entry(*entry); !processed) {
      ULV_ERROR(kTarget, "Failed to process clipboard entry: {}", processed.error());
    }
    if (options_.on_entry) options_.on_entry(*entry);
  }

  // A size equal to the limit passes. `converted` only chooses the wording, and `refuse_anyway`
  // refuses even when the reported size is within the limit.
  bool refuse_if_too_large(std::size_t size, bool converted, bool refuse_anyway = false) {
    const std::size_t limit = options_.max_image_bytes;
    if (size <= limit && !refuse_anyway) return false;
    std::string shown = megabytes(size);
    // Whole megabytes, rounded down: the default of 104857600 bytes shows as 100.
    const std::size_t limit_mb = limit / 1048576;
    if (converted) {
      ULV_WARN(kTarget,
               "🚫 Converted clipboard image too large: {} bytes (max {} bytes). Skipping to "
               "prevent OOM.",
               size, limit);
      options_.show_warning_toast(fmt::format(
          "Converted image too large ({} MB). Maximum allowed size is {} MB.", shown, limit_mb));
    } else {
      ULV_WARN(kTarget,
               "🚫 Clipboard image too large: {} bytes (max {} bytes). Skipping to prevent OOM.",
               size, limit);
      options_.show_warning_toast(
          fmt::format("Image too large ({} MB). Maximum allowed size is {} MB.", shown, limit_mb));
    }
    return true;
  }

  // Returns nothing when the image cannot be recognised, converted or stored, or is too large
  // afterwards; each case has been logged or shown by then.
  std::optional<ClipboardEntry> create_image_entry(platform::ClipboardImage image, kit::App& app) {
    ULV_DEBUG(kTarget, "Processing image data...");
    Bytes data;
    std::string mime_type;
    if (auto* raw = std::get_if<platform::RawImage>(&image)) {
      ULV_DEBUG(kTarget, "Detected image data, size: {} bytes, dimensions: {}x{}", raw->rgba.size(),
                raw->width, raw->height);
      // Pixels have no signature: whatever their first bytes look like, they become a PNG.
      auto png =
          convert_raw_pixels_to_png(RawPixels{raw->width, raw->height, std::move(raw->rgba)});
      if (!png) {
        ULV_ERROR(kTarget, "Failed to convert pixel data to PNG: {}", png.error());
        return std::nullopt;
      }
      ULV_DEBUG(kTarget, "Successfully converted to PNG format, size: {} bytes", png->size());
      data = std::move(*png);
      mime_type = "image/png";
    } else {
      auto& encoded = std::get<platform::EncodedImage>(image);
      ULV_DEBUG(kTarget, "Detected image data, size: {} bytes, offered as {}", encoded.bytes.size(),
                encoded.mime_type);
      // The offered form is a claim; the bytes decide, and data that is no image is dropped.
      auto detected = detect_image_format(encoded.bytes);
      if (!detected) {
        ULV_ERROR(kTarget, "Clipboard data offered as {} is not an image: {}", encoded.mime_type,
                  detected.error());
        return std::nullopt;
      }
      ULV_DEBUG(kTarget, "Detected encoded image format: {}", *detected);
      data = std::move(encoded.bytes);
      mime_type = std::move(*detected);
    }
    // Matters for converted pixels, whose PNG can be larger than the raw data that passed the
    // first check; encoded bytes still have the size checked before.
    if (refuse_if_too_large(data.size(), true)) return std::nullopt;
    // Read before `data` is moved into the store call, after which its size could no longer be
    // relied on.
    std::uint64_t size = data.size();
    auto stored = store_image_with_global_manager(std::move(data), mime_type, app);
    if (!stored) {
      ULV_ERROR(kTarget, "Failed to store image to blob table: {}", stored.error());
      return std::nullopt;
    }
    ULV_DEBUG(kTarget, "Image stored successfully, blob_id: {}", stored->to_string());
    ClipboardEntry entry{base::Uuid::generate_v4(), ImageContent{*stored, mime_type, size}};
    ULV_DEBUG(kTarget, "Image clipboard entry created successfully: {} ({}, {} bytes)",
              entry.id.to_string(), mime_type, size);
    return entry;
  }

  // The same flag the ClipboardWatcher holds, read anew at each pass.
  std::shared_ptr<std::atomic<bool>> enabled_;
  std::shared_ptr<platform::ClipboardSource> source_;
  WatcherOptions options_;
  std::int64_t last_change_count_ = 0;
  // Empty until the first entry is taken, so the first content never compares equal.
  std::optional<std::uint64_t> last_content_hash_;
};

}  // namespace

// Whatever is not text is reported as an image; a third kind of content would need a case of its
// own here.
TraceContentType trace_content_type(const ClipboardEntry& entry) {
  return std::holds_alternative<TextContent>(entry.content) ? TraceContentType::Text
                                                            : TraceContentType::Image;
}

// Accepts text that trims to nothing and gives an empty entry; take() filters that out beforehand.
ClipboardEntry create_text_entry(std::string text) {
  std::string trimmed(base::trim_unicode_whitespace(text));
  std::size_t chars = count_chars(trimmed);
  return ClipboardEntry{base::Uuid::generate_v4(), TextContent{std::move(trimmed), chars}};
}

// The watcher uses this for text only. Its images are compared by hash_of_read_image(), because a
// blob id exists only after storing.
std::uint64_t generate_content_hash(const ClipboardContent& content) {
  if (const auto* text = std::get_if<TextContent>(&content)) {
    Bytes bytes(text->text.begin(), text->text.end());
    // 0xFF cannot occur in valid UTF-8, so it marks the end of the text unambiguously.
    bytes.push_back(0xFF);
    return siphash13(bytes.data(), bytes.size());
  }
  const auto& id = std::get<ImageContent>(content).blob_id.bytes();
  return siphash13(id.data(), id.size());
}

base::Result<void> process_clipboard_entry(const ClipboardEntry& entry) {
  ULV_DEBUG(kTarget, "Processing clipboard entry to database...");
  if (const auto* text = std::get_if<TextContent>(&entry.content)) {
    ULV_DEBUG(kTarget, "Processing text entry, length: {} characters", text->char_count);
  } else {
    const auto& image = std::get<ImageContent>(entry.content);
    ULV_DEBUG(kTarget, "Processing image entry, blob_id: {}, type: {}, size: {} bytes",
              image.blob_id.to_string(), image.mime_type, image.size);
    ULV_TRACE(kTarget, "Trace content will be: {}", image.blob_id.to_string());
  }
  auto type = to_string(trace_content_type(entry));
  ULV_DEBUG(kTarget, "Clipboard entry processing completed, content type: {}", type);
  ULV_INFO(kTarget, "Processed clipboard entry: {}", type);
  return {};
}

base::Result<Bytes> convert_raw_pixels_to_png(const RawPixels& image) {
  ULV_DEBUG(kTarget, "Converting raw pixel data: {}x{}, {} bytes", image.width, image.height,
            image.rgba.size());
  // The width is widened first so that the product is computed in size_t, not in the narrower type
  // of the fields. A 2x3 image needs 2 * 3 * 4 = 24 bytes.
  std::size_t expected = std::size_t{image.width} * image.height * 4;
  // An image with a zero side skips the length check and is left to encode_png() to judge.
  if (image.width > 0 && image.height > 0 && image.rgba.size() != expected) {
    return base::fail(base::ErrorKind::invalid, "像素数据长度不匹配: 期望 {} bytes，实际 {} bytes",
                      expected, image.rgba.size());
  }
  auto png = encode_png(image);
  if (png) ULV_DEBUG(kTarget, "PNG encoding completed, size: {} bytes", png->size());
  return png;
}

base::Result<base::Uuid> store_image_with_global_manager(Bytes data, std::string mime_type,
                                                         kit::App& app) {
  ULV_DEBUG(kTarget, "Storing image to blob table via global manager...");
  kit::App::UpdateScope scope(app);
  auto* global = app.try_global<GlobalBlobManager>();
  // Both a missing global and one without a manager become an error, so the watcher drops the
  // image and goes on polling.
  if (!global || !global->manager) {
    return base::fail(base::ErrorKind::not_found, "the blob store is not set up");
  }
  auto id = global->manager->store_image(data, mime_type);
  if (id)
    ULV_DEBUG(kTarget, "Image stored successfully via global manager, blob_id: {}",
              id->to_string());
  return id;
}

void ClipboardWatcher::start_monitoring(kit::App& app,
                                        std::shared_ptr<platform::ClipboardSource> source,
                                        WatcherOptions options) const {
  ULV_DEBUG(kTarget, "ClipboardWatcher::start_monitoring() called");
  ULV_DEBUG(kTarget, "Clipboard monitoring enabled: {}", monitoring_enabled());
  // Each call starts an independent monitor with its own count and last hash, sharing only the
  // enabled flag.
  std::make_shared<Monitor>(enabled_, std::move(source), std::move(options))->start(app);
}

}  // namespace ulvane::backend::clipboard
