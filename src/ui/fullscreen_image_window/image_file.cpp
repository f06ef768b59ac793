/*
 * Turns picture bytes held in memory into a file on disk together with its pixel size.
 * prepare_image sends raster bytes through header_dimensions, which chooses a parser by the
 * leading bytes, then through check_cap, and writes them out unchanged. SVG takes the other
 * branch: render_svg works out a size for the area, applies the same cap and writes a PNG. The
 * format argument just separates SVG from the rest, so a wrong raster MIME type does not mislead
 * the parsers. The returned TempImageFile owns the file and is created before writing begins, so a
 * failed write cleans up after itself.
 */
#include "src/ui/fullscreen_image_window/image_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <system_error>

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace ulvane::ui::fullscreen_image_window {

namespace {

using base::ErrorKind;

// Reads integers at byte offsets without running past the end. It keeps a reference, so the bytes
// must outlive it.
class Reader {
 public:
  explicit Reader(const Bytes& data) : d_(data) {}
  // Compares by subtraction because at + n could wrap around for offsets taken from the file; the
  // first test keeps the subtraction from going below zero.
  bool has(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  // A byte past the end reads as zero, so the wider reads need no checks of their own. Where
  // truncation must be told from a real zero, call has() first.
  std::uint32_t u8(std::size_t at) const { return has(at, 1) ? d_[at] : 0; }
  std::uint32_t be16(std::size_t at) const { return u8(at) << 8 | u8(at + 1); }
  std::uint32_t le16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
  std::uint32_t be32(std::size_t at) const { return be16(at) << 16 | be16(at + 2); }
  std::uint32_t le32(std::size_t at) const { return le16(at) | le16(at + 2) << 16; }
  // The cast matters where char is signed: '\x89' would be negative and never equal the byte 0x89.
  bool starts(std::size_t at, std::string_view s) const {
    return has(at, s.size()) &&
           std::equal(s.begin(), s.end(), d_.begin() + at,
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
  }
  std::size_t size() const { return d_.size(); }

 private:
  const Bytes& d_;
};

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The first chunk follows the 8-byte signature with a 4-byte length and a 4-byte type, which puts
// the width at 16 and the height at 20. A nonzero `at` serves PNGs embedded in icons.
std::optional<PixelSize> png_size(const Reader& r, std::size_t at) {
  if (!r.starts(at, kPngSignature) || !r.has(at + 16, 8)) return std::nullopt;
  return PixelSize{r.be32(at + 16), r.be32(at + 20)};
}

// Walks the segments after the two opening bytes until a frame header turns up; anything other
// than 0xFF where a marker is due ends the search.
std::optional<PixelSize> jpeg_size(const Reader& r) {
  std::size_t at = 2;
  while (r.has(at, 4)) {
    if (r.u8(at) != 0xFF) return std::nullopt;
    const std::uint32_t marker = r.u8(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (!r.has(at + 5, 4)) return std::nullopt;
      // Height is stored before width, after the marker, the length and one precision byte.
      return PixelSize{r.be16(at + 7), r.be16(at + 5)};
    }
    // The length counts its own two bytes but not the marker's: a length of 16 moves on 18. Even a
    // length of 0 advances, so the loop ends.
    at += 2 + r.be16(at + 2);
  }
  return std::nullopt;
}

std::optional<PixelSize> webp_size(const Reader& r) {
  // Lossy: the low 14 bits are the size, the top two a scaling hint that is masked off.
  if (r.starts(12, "VP8 ") && r.has(26, 4))
    return PixelSize{r.le16(26) & 0x3FFF, r.le16(28) & 0x3FFF};
  if (r.starts(12, "VP8L") && r.has(21, 4)) {
    const std::uint32_t b0 = r.u8(21), b1 = r.u8(22), b2 = r.u8(23), b3 = r.u8(24);
    // Lossless: two 14-bit fields, each one less than the size, packed from the lowest bit. Bytes
    // 8F C1 4A 00 give 1 + 399 = 400 wide and 1 + (3 | 74 << 2) = 300 high.
    return PixelSize{1 + (b0 | (b1 & 0x3F) << 8), 1 + (b1 >> 6 | b2 << 2 | (b3 & 0x0F) << 10)};
  }
  if (r.starts(12, "VP8X") && r.has(24, 6)) {
    auto le24 = [&](std::size_t at) { return r.le16(at) | r.u8(at + 2) << 16; };
    // Extended: the canvas sides are 24-bit values, also stored less one.
    return PixelSize{1 + le24(24), 1 + le24(27)};
  }
  return std::nullopt;
}

std::optional<PixelSize> bmp_size(const Reader& r) {
  if (!r.has(14, 12)) return std::nullopt;
  if (r.le32(14) == 12) return PixelSize{r.le16(18), r.le16(20)};  // the old OS/2 header
  auto magnitude = [](std::uint32_t v) {
    const auto s = static_cast<std::int32_t>(v);
    // Widened before negating, since the lowest 32-bit value has no positive counterpart. A stored
    // height of -200 becomes 200.
    return s < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(s)) : v;
  };
  return PixelSize{magnitude(r.le32(18)), magnitude(r.le32(22))};  // rows may run top down
}

// Reads the first directory alone; both the width and height tags must be there.
std::optional<PixelSize> tiff_size(const Reader& r) {
  const bool little = r.starts(0, "II");
  auto u16 = [&](std::size_t at) { return little ? r.le16(at) : r.be16(at); };
  auto u32 = [&](std::size_t at) { return little ? r.le32(at) : r.be32(at); };
  const std::size_t ifd = u32(4);
  if (!r.has(ifd, 2)) return std::nullopt;
  const std::uint32_t count = u16(ifd);
  std::optional<std::uint32_t> width, height;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (!r.has(entry, 12)) return std::nullopt;
    const std::uint32_t tag = u16(entry), type = u16(entry + 2);
    // A 16-bit value sits in the first two bytes of the four-byte field. In a big-endian file 640
    // is 02 80 00 00, which read as 32 bits would be 41943040.
    const std::uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (!width || !height) return std::nullopt;
  return PixelSize{*width, *height};
}

// The largest picture in the icon, an embedded PNG counted by its own header.
std::optional<PixelSize> ico_size(const Reader& r) {
  const std::uint32_t count = r.le16(4);
  std::optional<PixelSize> largest;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    if (!r.has(entry, 16)) return std::nullopt;
    // One byte cannot hold 256, so the format writes it as 0.
    PixelSize size{r.u8(entry) ? r.u8(entry) : 256, r.u8(entry + 1) ? r.u8(entry + 1) : 256};
    if (auto png = png_size(r, r.le32(entry + 12))) size = *png;
    if (!largest ||
        std::uint64_t{size.width} * size.height > std::uint64_t{largest->width} * largest->height)
      largest = size;
  }
  return largest;
}

// Both calls of `number` advance the same `at`, so width must be read before height. "P6 640 480"
// gives 640, then 480.
std::optional<PixelSize> pnm_size(const Bytes& data) {
  std::size_t at = 2;
  auto number = [&]() -> std::optional<std::uint32_t> {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (std::isspace(data[at])) {
        ++at;
      } else {
        break;
      }
    }
    std::uint64_t value = 0;
    const std::size_t start = at;
    // Stopping once the value passes 32 bits keeps the 64-bit product from overflowing, however
    // many digits follow.
    while (at < data.size() && std::isdigit(data[at]) && value <= 0xFFFFFFFFu)
      value = value * 10 + (data[at++] - '0');
    if (at == start || value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  };
  auto width = number();
  auto height = number();
  if (!width || !height) return std::nullopt;
  return PixelSize{*width, *height};
}

// The process's own folder for picture files, readable by the user alone.
base::Result<std::filesystem::path> image_folder() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return base::fail(ErrorKind::io, "no temporary folder: {}", ec.message());
  dir /= "ulvane-images-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::fail(ErrorKind::io, "cannot create {}: {}", dir.string(), ec.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return dir;
}

// The product is taken in 64 bits: 65536x65536 would wrap to 0 in 32 and pass. Exactly the
// maximum, such as 10000x5000, is accepted.
base::Result<void> check_cap(PixelSize size) {
  if (size.width == 0 || size.height == 0)
    return base::fail(ErrorKind::invalid, "image has no pixels ({}x{})", size.width, size.height);
  if (std::uint64_t{size.width} * size.height > kMaxImagePixels)
    return base::fail(ErrorKind::invalid, "image too large: {}x{} pixels (at most {})", size.width,
                      size.height, kMaxImagePixels);
  return {};
}

// Renders the SVG document at the size that fits `area`, to a PNG at `path`. The handle reads
// from memory without a base file, so librsvg loads no external resource the document names.
base::Result<PixelSize> render_svg(const Bytes& data, kit::Size area,
                                   const std::filesystem::path& path) {
  // With no destroy function the stream borrows `data`, which must stay alive while the handle is
  // being built.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  if (!handle) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return base::fail(ErrorKind::invalid, "invalid SVG: {}", message);
  }
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || w <= 0 || h <= 0) {
    // No absolute width and height: the view box gives the proportions.
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height,
                                         &has_viewbox, &viewbox);
    if (has_viewbox) {
      w = viewbox.width;
      h = viewbox.height;
    }
  }
  // Written as a negation so that NaN is refused too.
  if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
    g_object_unref(handle);
    return base::fail(ErrorKind::invalid, "SVG has no size");
  }
  // The tighter side decides: 200x100 in 800x600 gives min(4, 6) = 4, so 800x400. Rounding never
  // drops a side below one pixel.
  const double scale = std::min(area.width / w, area.height / h);
  PixelSize size{static_cast<std::uint32_t>(std::max(1.0, std::round(w * scale))),
                 static_cast<std::uint32_t>(std::max(1.0, std::round(h * scale)))};
  // Checked before the surface is allocated; it also bounds both sides well within int for the
  // casts below.
  if (auto capped = check_cap(size); !capped) {
    g_object_unref(handle);
    return std::move(capped).take_error();
  }
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  // Copied before the error is freed, so both failure returns can come after all cleanup.
  std::string message = error ? error->message : "";
  g_clear_error(&error);
  cairo_status_t written = CAIRO_STATUS_SUCCESS;
  if (drawn) written = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (!drawn) return base::fail(ErrorKind::invalid, "cannot render SVG: {}", message);
  if (written != CAIRO_STATUS_SUCCESS)
    return base::fail(ErrorKind::io, "cannot write {}: {}", path.string(),
                      cairo_status_to_string(written));
  return size;
}

}  // namespace

std::optional<ImageFormat> image_format_for_mime(std::string_view mime) {
  if (mime == "image/png") return ImageFormat::Png;
  if (mime == "image/jpeg" || mime == "image/jpg") return ImageFormat::Jpeg;
  if (mime == "image/webp") return ImageFormat::WebP;
  if (mime == "image/gif") return ImageFormat::Gif;
  if (mime == "image/svg+xml") return ImageFormat::Svg;
  if (mime == "image/bmp") return ImageFormat::Bmp;
  if (mime == "image/tiff" || mime == "image/tif") return ImageFormat::Tiff;
  if (mime == "image/ico") return ImageFormat::Ico;
  if (mime == "image/x-portable-anymap") return ImageFormat::Pnm;
  return std::nullopt;
}

std::optional<PixelSize> header_dimensions(const Bytes& data) {
  const Reader r(data);
  if (r.starts(0, kPngSignature)) return png_size(r, 0);
  if (r.starts(0, "\xFF\xD8")) return jpeg_size(r);
  if (r.starts(0, "GIF87a") || r.starts(0, "GIF89a")) return PixelSize{r.le16(6), r.le16(8)};
  if (r.starts(0, "RIFF") && r.starts(8, "WEBP")) return webp_size(r);
  if (r.starts(0, "BM")) return bmp_size(r);
  // Explicit lengths keep the zero bytes in the comparison; a plain literal would end at the first
  // one.
  if (r.starts(0, std::string_view("II*\0", 4)) || r.starts(0, std::string_view("MM\0*", 4)))
    return tiff_size(r);
  if (r.starts(0, std::string_view("\0\0\1\0", 4))) return ico_size(r);
  if (r.size() > 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return pnm_size(data);
  return std::nullopt;
}

kit::Size fit_inside(PixelSize image, kit::Size area) {
  if (image.width == 0 || image.height == 0) return {0, 0};
  const float scale = std::min(area.width / static_cast<float>(image.width),
                               area.height / static_cast<float>(image.height));
  return {image.width * scale, image.height * scale};
}

// The error_code overload reports a failed removal without throwing from the destructor.
TempImageFile::~TempImageFile() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

base::Result<PreparedImage> prepare_image(const Bytes& data, ImageFormat format,
                                          std::string_view name, kit::Size area) {
  auto folder = image_folder();
  if (!folder) return std::move(folder).take_error();
  if (format == ImageFormat::Svg) {
    auto file = std::make_shared<TempImageFile>(*folder / (std::string(name) + ".png"));
    auto size = render_svg(data, area, file->path());
    if (!size) return std::move(size).take_error();
    return PreparedImage{std::move(file), *size};
  }
  auto size = header_dimensions(data);
  if (!size) return base::fail(ErrorKind::invalid, "unreadable image header");
  if (auto capped = check_cap(*size); !capped) return std::move(capped).take_error();
  // Created after the checks, so a refused raster picture leaves no file.
  auto file = std::make_shared<TempImageFile>(*folder / std::string(name));
  std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the test after it catches failed opens, writes and flushes
  // alike.
  out.close();
  if (!out) return base::fail(ErrorKind::io, "cannot write {}", file->path().string());
  return PreparedImage{std::move(file), *size};
}

}  // namespace ulvane::ui::fullscreen_image_window
