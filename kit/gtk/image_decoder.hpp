#pragma once
// The windowed backend's picture decoder: gdk-pixbuf for raster formats, librsvg for SVG with
// nothing outside the document loaded. Installed with kit::set_image_decoder.
#include <cstdint>
#include <string_view>

#include "kit/image.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace kit {

Result<DecodedImage> decode_image_bytes(std::string_view bytes, ImageDimensions size);

// Writes a pixbuf's pixels as premultiplied native ARGB into `out`, `stride` bytes a row.
void pixbuf_to_argb(GdkPixbuf* pixbuf, std::uint8_t* out, int stride);

}  // namespace kit
