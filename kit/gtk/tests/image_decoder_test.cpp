// The backend's picture decoder on real files: raster formats through gdk-pixbuf, SVG through
// librsvg with nothing outside the document loaded. Needs no display.

#include "kit/gtk/image_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace kit {
namespace {

std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::uint32_t pixel_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  std::uint32_t p = 0;
  std::memcpy(&p, image.pixels.data() + (std::size_t(y) * image.width + x) * 4, 4);
  return p;
}

TEST(ImageDecoder, DecodesRasterFormatsToPremultipliedPixels) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 3);
  gdk_pixbuf_fill(pixbuf, 0xff000080);  // red at half alpha
  for (const char* type : {"png", "bmp"}) {
    const std::string bytes = encode(pixbuf, type);
    auto size = check_image_size(bytes);
    ASSERT_TRUE(size) << type;
    EXPECT_EQ(*size, (ImageDimensions{5, 3})) << type;
    auto image = decode_image_bytes(bytes, *size);
    ASSERT_TRUE(image) << type << ": " << image.error();
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 3u);
    // Formats without alpha come back opaque; the others premultiplied.
    const std::uint32_t p = pixel_at(*image, 4, 2);
    const std::uint32_t a = p >> 24;
    EXPECT_TRUE(a == 0x80 || a == 0xFF) << type;
    EXPECT_EQ((p >> 16) & 0xFF, a) << type;
    EXPECT_EQ(p & 0xFFFF, 0u) << type;
  }
  g_object_unref(pixbuf);
}

TEST(ImageDecoder, DecodesWebPThroughTheInstalledLoader) {
  // A 5 × 3 opaque red picture, lossless WebP, as cwebp wrote it.
  static constexpr unsigned char kRedWebP[] = {
      0x52, 0x49, 0x46, 0x46, 0x1c, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
      0x56, 0x50, 0x38, 0x4c, 0x0f, 0x00, 0x00, 0x00, 0x2f, 0x04, 0x80, 0x00,
      0x00, 0x07, 0x10, 0xfd, 0x8f, 0xfe, 0x07, 0x22, 0xa2, 0xff, 0x01, 0x00};
  const std::string bytes(reinterpret_cast<const char*>(kRedWebP), sizeof kRedWebP);
  auto size = check_image_size(bytes);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (ImageDimensions{5, 3}));
  auto image = decode_image_bytes(bytes, *size);
  ASSERT_TRUE(image) << image.error() << " (is the gdk-pixbuf WebP loader installed?)";
  ASSERT_EQ(image->width, 5u);
  ASSERT_EQ(image->height, 3u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel_at(*image, x, y), 0xFFFF0000u) << x << "," << y;
}

TEST(ImageDecoder, SvgIsDrawnAtItsHeaderSizeWithoutReachingOutside) {
  // A picture on disk that the document points at: it must not be drawn.
  const auto outside =
      std::filesystem::temp_directory_path() / ("kit_outside_" + std::to_string(getpid()) + ".png");
  {
    GdkPixbuf* green = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 10, 10);
    gdk_pixbuf_fill(green, 0x00ff00ff);
    gdk_pixbuf_save(green, outside.c_str(), "png", nullptr, nullptr);
    g_object_unref(green);
  }
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"40\" height=\"20\">"
      "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#0000ff\"/>"
      "<image x=\"20\" y=\"0\" width=\"20\" height=\"20\" xlink:href=\"file://" +
      outside.string() + "\"/></svg>";
  auto size = check_image_size(svg);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (ImageDimensions{40, 20}));
  auto image = decode_image_bytes(svg, *size);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(pixel_at(*image, 5, 5), 0xff0000ffu);  // the document's own blue
  EXPECT_EQ(pixel_at(*image, 30, 10), 0u);         // nothing where the outside file would be
  std::filesystem::remove(outside);

  EXPECT_FALSE(decode_image_bytes("<svg width=\"4\" height=\"4\"><not closed", {4, 4}));
  EXPECT_FALSE(decode_image_bytes(std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", {4, 4}));
}

TEST(ImageDecoder, RefusesSizesPastTheCapWhateverItIsHanded) {
  auto refused = decode_image_bytes("<svg width=\"10000\" height=\"10000\"/>", {10000, 10000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "image too large: 10000x10000 pixels");
  // A header that understates the real size: the loader's own size is checked too.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
  gdk_pixbuf_fill(pixbuf, 0x000000ff);
  auto lied = decode_image_bytes(encode(pixbuf, "png"), {8, 8});
  g_object_unref(pixbuf);
  ASSERT_FALSE(lied);
  EXPECT_EQ(lied.error(), "image larger than its header says");
}

}  // namespace
}  // namespace kit
