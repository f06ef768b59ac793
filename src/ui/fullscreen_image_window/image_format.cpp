/*
 * Maps a blob's MIME type to a picture format and scales pixel dimensions to a given area; neither
 * function keeps state.
 */
#include "src/ui/fullscreen_image_window/image_format.hpp"

#include <algorithm>

namespace ulvane::ui::fullscreen_image_window {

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

kit::Size fit_inside(kit::ImageDimensions image, kit::Size area) {
  // Avoids dividing by zero below.
  if (image.width == 0 || image.height == 0) return {0, 0};
  // The tighter side decides: 300x600 in 600x300 gives min(2, 0.5) = 0.5, so 150x300. Pictures
  // smaller than the area are enlarged.
  const float scale = std::min(area.width / static_cast<float>(image.width),
                               area.height / static_cast<float>(image.height));
  return {image.width * scale, image.height * scale};
}

}  // namespace ulvane::ui::fullscreen_image_window
