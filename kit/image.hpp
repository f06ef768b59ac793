#pragma once
// Pictures from bytes in memory: their size read from the header alone, a cap on the pixels
// that are ever decoded or drawn, and decoding on the background pool. The backend installs
// the decoder; the core checks every picture against the cap before the decoder sees it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/executor.hpp"
#include "kit/result.hpp"

namespace kit {

class App;

// The most pixels a picture may have to be decoded, and the most device pixels one image may
// cover when drawn: 40 megapixels, 160 MiB once decoded to 32-bit pixels.
inline constexpr std::uint64_t max_image_pixels = 40'000'000;

struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
  bool operator==(const ImageDimensions&) const = default;
};

// The picture's size as its header states it, without decoding: PNG, JPEG, GIF, WebP, BMP,
// TIFF, ICO, PNM and SVG (its width and height, else its view box, else 300 × 150). None when
// the bytes are none of these or the header is cut short.
std::optional<ImageDimensions> image_dimensions(std::string_view bytes);

// The header's size when it is within `max_pixels`; otherwise why the picture is refused.
Result<ImageDimensions> check_image_size(std::string_view bytes,
                                         std::uint64_t max_pixels = max_image_pixels);

// Decoded pixels: premultiplied ARGB in native byte order, rows top to bottom, 4 bytes a pixel
// with no padding (Cairo's ARGB32 with a stride of width * 4).
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  // The image element source that draws these pixels (see `image_source`).
  std::string source;
};

// Turns checked bytes into pixels; runs on a pool thread, so it may touch no App state.
using ImageDecoder = Result<DecodedImage> (*)(std::string_view bytes, ImageDimensions size);
// The backend's decoder; without one every decode fails.
void set_image_decoder(ImageDecoder decoder);
ImageDecoder image_decoder();

using DecodedImageHandle = std::shared_ptr<const DecodedImage>;

// Checks the header against the cap here and now (the error says why it was refused), then
// decodes on the background pool and hands the result to `done` on the main thread. Dropping
// the task drops the result.
Result<Task> decode_image(App& app, std::string bytes,
                          std::function<void(Result<DecodedImageHandle>, App&)> done);
// The same on the calling thread, for callers that are on a pool thread already.
Result<DecodedImageHandle> decode_image_now(std::string_view bytes);

// The source text of an image element (`img`) that draws decoded pixels; the element draws
// nothing once the last handle of the image is gone.
const std::string& image_source(const DecodedImageHandle& image);
// The decoded image a source text names, while it is alive.
DecodedImageHandle find_decoded_image(std::string_view source);

}  // namespace kit
