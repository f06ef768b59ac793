#pragma once
// An image blob made ready for the window's image element, which draws a file: the blob's
// MIME type picks the format, the header's dimensions are checked against the pixel cap
// before anything is decoded, and the bytes go to a private temporary file. SVG is rendered
// to PNG here, from memory, so that it can reach no file or URL it names.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "kit/geometry.hpp"

namespace ulvane::ui::fullscreen_image_window {

using Bytes = std::vector<std::uint8_t>;

enum class ImageFormat { Png, Jpeg, WebP, Gif, Svg, Bmp, Tiff, Ico, Pnm };

// Exact, case-sensitive MIME names; none for any other.
std::optional<ImageFormat> image_format_for_mime(std::string_view mime_type);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Larger pictures are refused before they are decoded: a small file can claim a huge size.
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

// The width and height the encoded raster image's header states (PNG, JPEG, GIF, WebP, BMP,
// TIFF, ICO, PNM, told from the bytes themselves); none when no header can be read.
std::optional<PixelSize> header_dimensions(const Bytes& data);

// The largest size of `image`'s aspect ratio that fits in `area`.
kit::Size fit_inside(PixelSize image, kit::Size area);

// A file that is removed when the last holder lets go.
class TempImageFile {
 public:
  explicit TempImageFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempImageFile();
  TempImageFile(const TempImageFile&) = delete;
  TempImageFile& operator=(const TempImageFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct PreparedImage {
  std::shared_ptr<TempImageFile> file;
  PixelSize size;  // of the picture in the file
};

// Checks and writes the picture as a file named after `name` in the process's private
// folder. SVG is rendered at the size that fits `area`.
base::Result<PreparedImage> prepare_image(const Bytes& data, ImageFormat format,
                                          std::string_view name, kit::Size area);

}  // namespace ulvane::ui::fullscreen_image_window
