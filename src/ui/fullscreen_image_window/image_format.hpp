#pragma once
// The picture formats the window and the image rows of the cells editor show, told by the
// blob's MIME type, and the size a picture takes on screen. Reading the header, the pixel cap
// and decoding are kit's (kit/image.hpp).

#include <optional>
#include <string_view>

#include "kit/geometry.hpp"
#include "kit/image.hpp"

namespace ulvane::ui::fullscreen_image_window {

enum class ImageFormat { Png, Jpeg, WebP, Gif, Svg, Bmp, Tiff, Ico, Pnm };

// Exact, case-sensitive MIME names; none for any other.
std::optional<ImageFormat> image_format_for_mime(std::string_view mime_type);

// The largest size of `image`'s aspect ratio that fits in `area`.
kit::Size fit_inside(kit::ImageDimensions image, kit::Size area);

}  // namespace ulvane::ui::fullscreen_image_window
