/*
 * Turns encoded pictures into rows of premultiplied 32-bit ARGB with no padding between them.
 * decode_image_bytes is the way in: it bounds the stated size, then picks a decoder by looking at
 * the bytes. SVG is drawn on a Cairo surface and copied out, while raster data goes through a
 * gdk-pixbuf loader and pixbuf_to_argb. decode_svg allocates whatever size it is given, so the
 * bound has to come first.
 */
#include "kit/gtk/image_decoder.hpp"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>

#include <cstring>

namespace kit {

namespace {

Result<DecodedImage> decode_svg(std::string_view bytes, ImageDimensions size) {
  GError* error = nullptr;
  // The stream borrows the bytes (no destroy function), so they must stay alive until the
  // synchronous read below is done.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(),
                                                             static_cast<gssize>(bytes.size()), nullptr);
  // No base file: the document can reach nothing outside itself (no files, no URLs).
  RsvgHandle* handle =
      rsvg_handle_new_from_stream_sync(stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
  g_object_unref(stream);
  if (!handle) {
    // The message is copied before g_clear_error frees it.
    std::string message = error ? error->message : "unreadable SVG";
    g_clear_error(&error);
    return fail(ErrorKind::invalid, "cannot read SVG: {}", message);
  }
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // The document is fitted into this rectangle. What it leaves uncovered stays transparent, as a
  // new image surface starts cleared.
  RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    std::string message = error ? error->message : "cannot draw SVG";
    g_clear_error(&error);
    cairo_surface_destroy(surface);
    return fail(ErrorKind::invalid, "cannot draw SVG: {}", message);
  }
  // Finishes pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  DecodedImage image{size.width, size.height, {}, {}};
  image.pixels.resize(std::size_t{size.width} * size.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Copied by row because Cairo chooses the surface's stride, while the result is packed at w * 4
  // bytes.
  for (int y = 0; y < h; ++y)
    std::memcpy(image.pixels.data() + std::size_t(y) * w * 4, data + std::size_t(y) * stride,
                std::size_t(w) * 4);
  cairo_surface_destroy(surface);
  return image;
}

// Shared between decode_raster and its signal handler, which gets a pointer to it.
struct Prepared {
  ImageDimensions expected;
  bool refused = false;
};

Result<DecodedImage> decode_raster(std::string_view bytes, ImageDimensions size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Prepared prepared{size};
  // The loader names the size it is about to allocate; one that disagrees with the header
  // checked before is refused, and no more bytes are handed over.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, int w, int h, gpointer data) {
                     auto* p = static_cast<Prepared*>(data);
                     // Compared by area: with 100x50 expected, 5000 pixels, 50x100 passes and
                     // 101x50 is refused. Negative sides count as zero, and the product is taken
                     // in 64 bits.
                     const std::uint64_t pixels = std::uint64_t(w > 0 ? w : 0) * (h > 0 ? h : 0);
                     if (pixels > max_image_pixels || pixels > p->expected.pixels()) {
                       p->refused = true;
                       // The handler cannot end the write it runs in, so it asks for a tiny
                       // result; the loop then stops before the next chunk.
                       gdk_pixbuf_loader_set_size(self, 1, 1);
                     }
                   }),
                   &prepared);
  GError* error = nullptr;
  constexpr std::size_t kChunk = 64 * 1024;
  bool ok = true;
  // 150000 bytes go in as 65536, 65536 and 18928.
  for (std::size_t at = 0; ok && at < bytes.size() && !prepared.refused; at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n,
                                 &error);
  }
  // A GError must be null before it is passed on, so the one from writing is freed before closing.
  g_clear_error(&error);
  // A loader has to be closed before its last reference goes, after a failed write too.
  const bool closed = gdk_pixbuf_loader_close(loader, &error);
  std::string message = error ? error->message : "cannot decode image";
  g_clear_error(&error);
  // The loader owns the pixbuf, so it is unreferenced only after the pixels are copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // Tested first, since a refused image can still close well and leave a pixbuf.
  if (prepared.refused) {
    g_object_unref(loader);
    return fail(ErrorKind::invalid, "image larger than its header says");
  }
  if (!ok || !closed || !pixbuf) {
    g_object_unref(loader);
    return fail(ErrorKind::invalid, "cannot decode image: {}", message);
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  DecodedImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}, {}};
  image.pixels.resize(std::size_t(w) * std::size_t(h) * 4);
  pixbuf_to_argb(pixbuf, image.pixels.data(), w * 4);
  g_object_unref(loader);
  return image;
}

}  // namespace

// Shorter input is fine, as substr stops at the end. The PNG and GIF tests keep out files that
// merely carry "<svg" in their metadata.
bool is_svg_image(std::string_view bytes) {
  // Raster formats have binary magic numbers; only SVG is found by its element.
  return bytes.substr(0, 4096).find("<svg") != std::string_view::npos &&
         !bytes.starts_with("\x89PNG") && !bytes.starts_with("GIF8");
}

// `out` must hold `stride` bytes for each row, aligned for 32-bit writes.
void pixbuf_to_argb(GdkPixbuf* pixbuf, std::uint8_t* out, int stride) {
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    const guchar* src = in + std::size_t(y) * in_stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + std::size_t(y) * stride);
    for (int x = 0; x < w; ++x, src += channels) {
      // Without alpha there is no fourth byte to read: src[3] would belong to the next pixel.
      uint32_t a = alpha ? src[3] : 255;
      // Cairo keeps colour premultiplied by alpha.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      // Adding 127 rounds to nearest: red 201 at alpha 128 gives 25855 / 255 = 101, where plain
      // division gives 100. With green and blue 0 the word is 0x80650000. Opaque colours come out
      // unchanged.
      dst[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
}

Result<DecodedImage> decode_image_bytes(std::string_view bytes, ImageDimensions size) {
  // Checked before either decoder allocates anything.
  if (size.pixels() == 0 || size.pixels() > max_image_pixels)
    return fail(ErrorKind::invalid, "image too large: {}x{} pixels", size.width, size.height);
  return is_svg_image(bytes) ? decode_svg(bytes, size) : decode_raster(bytes, size);
}

}  // namespace kit
