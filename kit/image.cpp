/*
 * Reads picture sizes from raw header bytes and lets an installed decoder's pixels through only
 * under the pixel cap. `image_dimensions` picks a reader by the leading bytes; `decode_image_now`
 * checks that size, runs the decoder, checks its output and publishes it in a registry under a
 * unique source name. `decode_image` makes the first check on the calling thread and sends the
 * same path to the pool. The registry holds weak references, so the callers' handles alone decide
 * how long the pixels live. A decoder must be installed before anything is decoded, while reading
 * sizes needs none.
 */
#include "kit/image.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "kit/app.hpp"

namespace kit {

namespace {

using Bytes = std::string_view;

// Subtracts instead of adding `at + n`, which could wrap for a huge offset taken from a file. With
// 10 bytes, 4 at offset 8 fail because only 2 are left.
bool has(Bytes b, std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; }
// The cast keeps bytes from 0x80 up from turning negative where char is signed. Neither this nor
// the wider readers below check bounds, so `has` must come first.
std::uint32_t byte(Bytes b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t be16(Bytes b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
std::uint32_t le16(Bytes b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
std::uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
bool starts(Bytes b, std::size_t at, std::string_view magic) {
  return has(b, at, magic.size()) && b.substr(at, magic.size()) == magic;
}

// Takes 64-bit sides so that callers can add one or pass an oversized value without wrapping. A
// zero side means no usable size.
std::optional<ImageDimensions> sized(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
  return ImageDimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::optional<ImageDimensions> png(Bytes b) {
  // The first chunk is always IHDR.
  if (!has(b, 0, 24) || !starts(b, 12, "IHDR")) return std::nullopt;
  // The signature takes 8 bytes, the chunk's length and type 4 each, so its data starts at 16 with
  // the width, then the height.
  return sized(be32(b, 16), be32(b, 20));
}

// Walks the segments after the 2-byte start marker until a frame header gives the size.
std::optional<ImageDimensions> jpeg(Bytes b) {
  std::size_t at = 2;
  while (has(b, at, 4)) {
    if (byte(b, at) != 0xFF) return std::nullopt;
    std::uint32_t marker = byte(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame
    std::uint32_t length = be16(b, at + 2);
    // C4, C8 and CC lie within the range of frame markers but carry no frame: they are Huffman
    // tables, a reserved code and arithmetic coding settings.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (!has(b, at + 4, 5)) return std::nullopt;
      // Marker, length and sample precision take 5 bytes, then the height comes before the width.
      return sized(be16(b, at + 7), be16(b, at + 5));
    }
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // A segment at 2 with length 16 puts the next marker at 20.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageDimensions> webp(Bytes b) {
  // In the lossy form each side has 14 bits; the two bits above them are a scaling hint that the
  // mask drops.
  if (starts(b, 12, "VP8 ") && has(b, 20, 10) && starts(b, 23, "\x9d\x01\x2a"))
    return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  if (starts(b, 12, "VP8L") && has(b, 20, 5) && byte(b, 20) == 0x2F) {
    // The lossless form packs both sides, less one, into 14 bits each: a width of 100 is stored as
    // 99.
    std::uint32_t bits = le32(b, 21);
    return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  // The extended form keeps a flags byte and three reserved bytes at 20, then the canvas sides,
  // less one, as 24-bit numbers.
  if (starts(b, 12, "VP8X") && has(b, 24, 6)) {
    auto le24 = [&](std::size_t at) { return le16(b, at) | byte(b, at + 2) << 16; };
    return sized(std::uint64_t{le24(24)} + 1, std::uint64_t{le24(27)} + 1);
  }
  return std::nullopt;
}

std::optional<ImageDimensions> bmp(Bytes b) {
  if (!has(b, 14, 4)) return std::nullopt;
  std::uint32_t header = le32(b, 14);
  // The oldest header is 12 bytes long and has 16-bit sides; the later ones use signed 32-bit
  // sides.
  if (header == 12) return has(b, 18, 4) ? sized(le16(b, 18), le16(b, 20)) : std::nullopt;
  if (!has(b, 18, 8)) return std::nullopt;
  // Heights are negative for rows stored top down.
  auto w = static_cast<std::int32_t>(le32(b, 18)), h = static_cast<std::int32_t>(le32(b, 22));
  // INT32_MIN has no positive counterpart in 32 bits, so it must be refused before `std::abs`. A
  // height of -480 becomes 480.
  if (w <= 0 || h == INT32_MIN) return std::nullopt;
  return sized(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(std::abs(h)));
}

std::optional<ImageDimensions> tiff(Bytes b) {
  const bool little = starts(b, 0, "II");
  auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (!has(b, 4, 4)) return std::nullopt;
  std::size_t ifd = u32(4);
  if (!has(b, ifd, 2)) return std::nullopt;
  std::uint32_t entries = u16(ifd);
  std::uint64_t w = 0, h = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::size_t at = ifd + 2 + std::size_t{i} * 12;
    // A directory cut short still counts if both sides were read before the cut.
    if (!has(b, at, 12)) break;
    std::uint32_t tag = u16(at), type = u16(at + 2);
    // Type 3 is a 16-bit and type 4 a 32-bit number. The short one fills the first two bytes of
    // the value field in either byte order, so both are read from the same place. Other types give
    // 0, which `sized` refuses.
    std::uint64_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : 0;
    if (tag == 256) w = value;
    if (tag == 257) h = value;
  }
  return sized(w, h);
}

// The caller has checked that the 6-byte header is there. A file holds several pictures, and the
// one with the largest area gives the size, the first winning a tie.
std::optional<ImageDimensions> ico(Bytes b) {
  std::uint32_t count = le16(b, 4);
  std::optional<ImageDimensions> largest;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = 6 + std::size_t{i} * 16;
    if (!has(b, at, 16)) return std::nullopt;
    // A stored 0 means 256.
    std::uint32_t w = byte(b, at) ? byte(b, at) : 256, h = byte(b, at + 1) ? byte(b, at + 1) : 256;
    if (!largest || std::uint64_t{w} * h > largest->pixels()) largest = ImageDimensions{w, h};
  }
  return largest;
}

// The sides are decimal text after the two magic characters: "P6\n# note\n640 480" gives 640 ×
// 480.
std::optional<ImageDimensions> pnm(Bytes b) {
  std::size_t at = 2;
  std::uint64_t values[2] = {0, 0};
  for (auto& value : values) {
    // White space and comments up to the number.
    while (at < b.size()) {
      if (b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
      } else if (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n') {
        ++at;
      } else {
        break;
      }
    }
    auto [end, error] = std::from_chars(b.data() + at, b.data() + b.size(), value);
    // Covers a missing number as well as one too large for 64 bits.
    if (error != std::errc() || end == b.data() + at) return std::nullopt;
    at = static_cast<std::size_t>(end - b.data());
  }
  return sized(values[0], values[1]);
}

// The number of an SVG length in px; none for relative units, which need a viewport.
std::optional<double> svg_length(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value <= 0) return std::nullopt;
  std::string_view unit = text.substr(static_cast<std::size_t>(end - text.data()));
  while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
  if (unit.empty() || unit == "px") return value;
  // CSS fixes an inch at 96 px and 72 pt, so 12pt is 16 px.
  if (unit == "pt") return value * 4 / 3;
  if (unit == "in") return value * 96;
  if (unit == "cm") return value * 96 / 2.54;
  if (unit == "mm") return value * 96 / 25.4;
  return std::nullopt;
}

// Finds the name as plain text and accepts it only after white space and before `=` and a quote,
// so a search for `width` does not stop inside `stroke-width`.
std::optional<std::string_view> svg_attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const bool word_start = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' ||
                                       tag[at - 1] == '\t' || tag[at - 1] == '\r');
    std::size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') ++eq;
    if (word_start && eq + 1 < tag.size() && tag[eq] == '=') {
      std::size_t open = eq + 1;
      while (open < tag.size() && tag[open] == ' ') ++open;
      if (open < tag.size() && (tag[open] == '"' || tag[open] == '\'')) {
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        std::size_t close = tag.find(tag[open], open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(open + 1, close - open - 1);
      }
    }
    at += name.size();
  }
  return std::nullopt;
}

std::optional<ImageDimensions> svg(Bytes b) {
  std::size_t open = b.find("<svg");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = b.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = b.substr(open, close - open);
  std::optional<double> w, h;
  if (auto text = svg_attribute(tag, "width")) w = svg_length(*text);
  if (auto text = svg_attribute(tag, "height")) h = svg_length(*text);
  // The view box matters only when a side is missing or in a relative unit such as a percentage.
  if ((!w || !h)) {
    if (auto box = svg_attribute(tag, "viewBox")) {
      double v[4] = {0, 0, 0, 0};
      std::string_view rest = *box;
      for (double& value : v) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // A view box that cannot be read refuses the picture instead of falling back to the
        // default size.
        if (error != std::errc()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
      }
      if (v[2] > 0 && v[3] > 0) {
        // One given side keeps the box's proportions.
        if (w && !h) h = *w * v[3] / v[2];
        // With a box 100 wide and 50 high, a height of 100 alone gives a width of 100 * 100 / 50 =
        // 200.
        if (h && !w) w = *h * v[2] / v[3];
        if (!w) w = v[2];
        if (!h) h = v[3];
      }
    }
  }
  // A single side without a usable box also ends here.
  if (!w || !h) return ImageDimensions{300, 150};
  // Sizes past 32 bits are refused like any other oversized picture.
  auto side = [](double v) {
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined. Other values round to the nearest whole pixel, 99.5 to 100.
    return v >= 4294967295.0 ? std::uint64_t{UINT32_MAX} : static_cast<std::uint64_t>(v + 0.5);
  };
  // A side such as 0.3 rounds to 0, which `sized` would refuse, so it is raised to 1.
  return sized(std::max<std::uint64_t>(1, side(*w)), std::max<std::uint64_t>(1, side(*h)));
}

// Atomic because pool threads read it while another thread may set it.
std::atomic<ImageDecoder> installed_decoder{nullptr};

// Decoded images by the number in their source text, while they live.
struct Registry {
  // Guards `images` and `next`. The deleter in `publish` locks it too, so the last handle of an
  // image must never be dropped while it is held.
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const DecodedImage>> images;
  std::uint64_t next = 0;
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every image, whatever the exit order
  return *r;
}

DecodedImageHandle publish(DecodedImage image) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Numbers are not reused, so an old source text cannot come to name a newer picture.
  image.source = "kit-decoded:" + std::to_string(++r.next);
  std::string key = image.source;
  // The deleter runs on whichever thread drops the last handle and takes the entry out of the
  // registry.
  DecodedImageHandle handle(new DecodedImage(std::move(image)), [](const DecodedImage* gone) {
    Registry& r = registry();
    {
      // Held only for the erase, so freeing a large pixel buffer does not block other threads.
      std::lock_guard lock(r.mutex);
      r.images.erase(gone->source);
    }
    delete gone;
  });
  r.images.emplace(std::move(key), handle);
  return handle;
}

// Owns the bytes, since the job may run after `decode_image` has returned.
struct DecodeInput {
  std::string bytes;
  ImageDimensions size;
};

}  // namespace

// Tries fixed signatures first and the search for an SVG element last, as that text could turn up
// by chance inside a binary file.
std::optional<ImageDimensions> image_dimensions(std::string_view b) {
  if (starts(b, 0, "\x89PNG\r\n\x1a\n")) return png(b);
  if (starts(b, 0, "\xFF\xD8")) return jpeg(b);
  if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a"))
    return has(b, 6, 4) ? sized(le16(b, 6), le16(b, 8)) : std::nullopt;
  if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return webp(b);
  if (starts(b, 0, "BM")) return bmp(b);
  // The lengths are spelled out because these signatures contain zero bytes, where a view made
  // from the bare literal would end.
  if (starts(b, 0, std::string_view("II*\0", 4)) || starts(b, 0, std::string_view("MM\0*", 4)))
    return tiff(b);
  if (starts(b, 0, std::string_view("\0\0\1\0", 4)) && has(b, 4, 2)) return ico(b);
  if (has(b, 0, 3) && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return pnm(b);
  // SVG is text: an XML prolog, comments or white space may come before the element.
  if (b.substr(0, 4096).find("<svg") != std::string_view::npos) return svg(b);
  return std::nullopt;
}

Result<ImageDimensions> check_image_size(std::string_view bytes, std::uint64_t max_pixels) {
  auto size = image_dimensions(bytes);
  if (!size) return fail(ErrorKind::invalid, "unknown image format or damaged header");
  // The cap itself is allowed: 8000 × 5000 is exactly 40,000,000 and passes the default, 8001 ×
  // 5000 does not.
  if (size->pixels() > max_pixels)
    return fail(ErrorKind::invalid, "image too large: {}x{} pixels (at most {} pixels)",
                size->width, size->height, max_pixels);
  return *size;
}

void set_image_decoder(ImageDecoder decoder) { installed_decoder = decoder; }
ImageDecoder image_decoder() { return installed_decoder; }

Result<DecodedImageHandle> decode_image_now(std::string_view bytes) {
  auto size = check_image_size(bytes);
  if (!size) return std::move(size).take_error();
  // Read once, so the pointer tested is the one called even if another thread installs a different
  // decoder meanwhile.
  ImageDecoder decoder = installed_decoder;
  if (!decoder) return fail(ErrorKind::other, "no image decoder installed");
  auto decoded = decoder(bytes, *size);
  if (!decoded) return std::move(decoded).take_error();
  // A decoder that disagrees with the header never gets to hand more than the cap onwards.
  const std::uint64_t pixels = std::uint64_t{decoded->width} * decoded->height;
  // The cap is tested before the multiplication by 4, which keeps that product from overflowing.
  // The buffer must then match the stated size exactly.
  if (pixels == 0 || pixels > max_image_pixels || decoded->pixels.size() != pixels * 4)
    return fail(ErrorKind::invalid, "decoded image of {}x{} pixels refused", decoded->width,
                decoded->height);
  return publish(std::move(*decoded));
}

Result<Task> decode_image(App& app, std::string bytes,
                          std::function<void(Result<DecodedImageHandle>, App&)> done) {
  // Refuses a bad or oversized picture before any job is queued; in that case `done` is not
  // called.
  auto size = check_image_size(bytes);
  if (!size) return std::move(size).take_error();
  return app.spawn_background(
      DecodeInput{std::move(bytes), *size},
      [](DecodeInput input) { return decode_image_now(input.bytes); },
      [done = std::move(done)](Result<DecodedImageHandle> decoded, App& app) {
        done(std::move(decoded), app);
      });
}

const std::string& image_source(const DecodedImageHandle& image) {
  // A null handle needs a string that outlives the call, as the result is a reference. Otherwise
  // the text belongs to the image and lasts only as long as it does.
  static const std::string none;
  return image ? image->source : none;
}

DecodedImageHandle find_decoded_image(std::string_view source) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.images.find(std::string(source));
  // An entry can briefly outlast its image, until the deleter gets the mutex; `lock` then gives
  // null, the same as for an unknown source.
  return it == r.images.end() ? nullptr : it->second.lock();
}

}  // namespace kit
