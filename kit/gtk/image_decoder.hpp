#pragma once
// The windowed backend's picture decoder: gdk-pixbuf for raster formats, librsvg for SVG with
// nothing outside the document loaded. Installed with kit::set_image_decoder.
#include <cstdint>
#include <string_view>

#include "kit/image.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace kit {

// SVG is drawn at `size`; other formats decode at their own size, which `size` states.
Result<DecodedImage> decode_image_bytes(std::string_view bytes, ImageDimensions size);
bool is_svg_image(std::string_view bytes);

// Writes a pixbuf's pixels as premultiplied native ARGB into `out`, `stride` bytes a row.
void pixbuf_to_argb(GdkPixbuf* pixbuf, std::uint8_t* out, int stride);

}  // namespace kit
