/*
 * Checks that picture sizes are read from headers alone, that a pixel cap is applied to them, and
 * that decoding runs off the main thread with its result handed back on it. The byte helpers build
 * minimal headers, which go to image_dimensions and check_image_size and later through
 * decode_image and decode_image_now. FakeDecoder keeps its records in statics, so the DecodeImage
 * fixture clears the call count and installs it before each test, then uninstalls it.
 */
#include "kit/image.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

// Appends byte by byte so that zeros stay in the string instead of ending it.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}
// Shifts bind tighter than &, so each term is (v >> n) & 0xFF, most significant byte first: 300
// becomes 00 00 01 2C.
std::string be32(std::uint32_t v) {
  return bytes({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
std::string le16(std::uint32_t v) { return bytes({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string png_header(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         bytes({8, 6, 0, 0, 0});
}

// Headers cut down to what names the size; the rest of each file is never read.
TEST(ImageDimensions, ReadsTheSizeFromEveryFormatsHeader) {
  // A JPEG frame header stores the height first: 01 2C is 300 and 02 58 is 600, hence 600x300. The
  // APP0 length of 4 includes its own two bytes, and the doubled FF before C2 is a fill byte the
  // reader has to step over.
  const std::string jpeg = bytes({0xFF, 0xD8}) +
                           // an APP0 segment to skip, then a progressive frame header
                           bytes({0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00}) +
                           bytes({0xFF, 0xFF, 0xC2, 0x00, 0x11, 0x08}) + bytes({0x01, 0x2C}) +
                           bytes({0x02, 0x58, 0x03});
  const std::string webp_lossy = "RIFF" + le32(0) + "WEBPVP8 " + le32(0) +
                                 bytes({0, 0, 0, 0x9d, 0x01, 0x2a}) + le16(640) + le16(480);
  // Both sides are packed as 14-bit fields holding the side minus one, so 99 and 49 read back as
  // 100x50.
  const std::string webp_lossless =
      "RIFF" + le32(0) + "WEBPVP8L" + le32(0) + bytes({0x2F}) + le32((99) | (49u << 14));
  const std::string webp_extended =
      "RIFF" + le32(0) + "WEBPVP8X" + le32(10) + le32(0) + bytes({0x0F, 0x27, 0}) +
      bytes({0xCF, 0x07, 0});  // 9999 and 1999, stored minus one
  // The cast keeps the two's complement bits of -123; the reader has to drop the sign to report
  // 123.
  const std::string bmp = "BM" + std::string(12, '\0') + le32(40) + le32(321) +
                          le32(static_cast<std::uint32_t>(-123));  // rows stored top down
  // The length is passed because the literal holds a zero byte. A big-endian SHORT fills the first
  // half of the four-byte value field, so 01 F4 00 00 means 500; read as a LONG it would be
  // 32768000.
  const std::string tiff = std::string("MM\0*", 4) + be32(8) + bytes({0, 2}) +
                           bytes({1, 0, 0, 3, 0, 0, 0, 1, 0x01, 0xF4, 0, 0}) +  // width 500 (SHORT)
                           bytes({1, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0x01, 0x2C});   // height 300 (LONG)
  // The first entry is 16x16 and the second 256x256, so a reader that stops at the first entry
  // fails.
  const std::string ico = bytes({0, 0, 1, 0, 2, 0}) + bytes({16, 16}) + std::string(14, '\0') +
                          bytes({0, 0}) + std::string(14, '\0');  // 0 stands for 256
  const std::string gif = "GIF89a" + le16(65535) + le16(2);
  struct Case {
    const char* name;
    std::string data;
    std::optional<ImageDimensions> size;
  };
  // The SVG rows follow CSS lengths: 2in is 2 * 96 = 192 pixels, a percentage gives no size so the
  // view box is used, and a single known side is scaled by the view box, 300 * 50 / 100 = 150.
  // Huge values saturate. The cut PNG keeps 20 bytes, which end right after the width.
  const std::vector<Case> cases{
      {"png", png_header(1920, 1080), ImageDimensions{1920, 1080}},
      {"jpeg", jpeg, ImageDimensions{600, 300}},
      {"gif", gif, ImageDimensions{65535, 2}},
      {"webp lossy", webp_lossy, ImageDimensions{640, 480}},
      {"webp lossless", webp_lossless, ImageDimensions{100, 50}},
      {"webp extended", webp_extended, ImageDimensions{10000, 2000}},
      {"bmp", bmp, ImageDimensions{321, 123}},
      {"tiff", tiff, ImageDimensions{500, 300}},
      {"ico", ico, ImageDimensions{256, 256}},
      {"pnm", "P6\n# made by hand\n 64\t32\n255\n", ImageDimensions{64, 32}},
      {"svg size", R"(<?xml version="1.0"?><svg xmlns="x" width="2in" height="48px">)",
       ImageDimensions{192, 48}},
      {"svg view box", R"(<svg viewBox="0 0 1200, 800" width="100%">)", ImageDimensions{1200, 800}},
      {"svg one side", R"(<svg viewBox="0 0 100 50" width="300">)", ImageDimensions{300, 150}},
      {"svg no size", "<svg>", ImageDimensions{300, 150}},
      {"svg huge", R"(<svg width="1e12" height="1e12">)",
       ImageDimensions{UINT32_MAX, UINT32_MAX}},
      {"png cut short", png_header(10, 10).substr(0, 20), std::nullopt},
      {"jpeg without a frame", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}), std::nullopt},
      {"zero width", png_header(0, 10), std::nullopt},
      {"not a picture", "hello, world", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_dimensions(c.data), c.size) << c.name;
}

TEST(ImageDimensions, TheCapAdmitsExactlyItsPixelCount) {
  ASSERT_EQ(max_image_pixels, 8000u * 5000u);
  EXPECT_TRUE(check_image_size(png_header(8000, 5000)));
  EXPECT_TRUE(check_image_size(png_header(5000, 8000)));
  // One more column gives 8001 * 5000 = 40005000 pixels, just past the cap of 40000000.
  auto over = check_image_size(png_header(8001, 5000));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "image too large: 8001x5000 pixels (at most 40000000 pixels)");
  // Sides whose product overflows 32 bits are still refused.
  EXPECT_FALSE(check_image_size(png_header(65536, 65536)));
  EXPECT_FALSE(check_image_size("not a picture"));
  // The second argument replaces the default cap: 10 * 10 = 100 is one more than 99.
  EXPECT_FALSE(check_image_size(png_header(10, 10), 99));
}

// A decoder that notes where it ran and what it was given, and paints one grey pixel per pixel.
struct FakeDecoder {
  // Atomic because decode runs on a pool thread while the test reads from its own.
  static inline std::atomic<int> calls{0};
  static inline std::atomic<std::thread::id> thread{};
  static Result<DecodedImage> decode(std::string_view, ImageDimensions size) {
    ++calls;
    thread = std::this_thread::get_id();
    DecodedImage image{size.width, size.height, {}, {}};
    // Four bytes per pixel, so a 3x2 picture has 24.
    image.pixels.assign(size.pixels() * 4, 0x80);
    return image;
  }
  static Result<DecodedImage> liar(std::string_view, ImageDimensions) {
    // Claims a size past the cap whatever the header said.
    return DecodedImage{100000, 100000, {}, {}};
  }
};

class DecodeImage : public ::testing::Test {
 protected:
  DecodeImage() {
    FakeDecoder::calls = 0;
    set_image_decoder(&FakeDecoder::decode);
  }
  // The destructor body runs before the members are destroyed, so the decoder is uninstalled while
  // the TestApp still exists.
  ~DecodeImage() override { set_image_decoder(nullptr); }
  TestApp t;
};

TEST_F(DecodeImage, DecodesOnThePoolAndHandsThePixelsBackOnTheMainThread) {
  // The optional tells a callback that has not run from one that delivered an error.
  std::optional<Result<DecodedImageHandle>> got;
  std::thread::id delivered_on;
  // The task is held because dropping it drops the result. The Result around it reports refusals
  // made from the header, while the one given to the callback reports the decoding.
  auto task = decode_image(t.app(), png_header(3, 2), [&](Result<DecodedImageHandle> r, App&) {
    delivered_on = std::this_thread::get_id();
    got = std::move(r);
  });
  ASSERT_TRUE(task);
  t.run_until_parked();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(FakeDecoder::calls, 1);
  EXPECT_NE(FakeDecoder::thread.load(), std::this_thread::get_id());
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
  const DecodedImageHandle image = **got;
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->pixels.size(), 24u);

  EXPECT_EQ(find_decoded_image(image_source(image)), image);
}

TEST_F(DecodeImage, SourcesNameNothingOnceTheLastHandleIsGone) {
  auto decoded = decode_image_now(png_header(1, 1));
  ASSERT_TRUE(decoded);
  const std::string source = image_source(*decoded);
  // Equal bytes still get a source of their own, so a source names one decoded picture and not its
  // content.
  auto other = decode_image_now(png_header(1, 1));
  ASSERT_TRUE(other);
  EXPECT_NE(image_source(*other), source);
  // Assigning an empty handle releases the only reference to the first picture. The lookup must
  // not keep it alive, and the second picture must stay findable.
  decoded = Result<DecodedImageHandle>(DecodedImageHandle());
  EXPECT_EQ(find_decoded_image(source), nullptr);
  EXPECT_NE(find_decoded_image(image_source(*other)), nullptr);
}

TEST_F(DecodeImage, OversizedOrUnknownPicturesNeverReachTheDecoder) {
  bool done = false;
  auto refused =
      decode_image(t.app(), png_header(8001, 5000), [&](Result<DecodedImageHandle>, App&) {
        done = true;
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "image too large: 8001x5000 pixels (at most 40000000 pixels)");
  auto unknown = decode_image(t.app(), "GIF8", [&](Result<DecodedImageHandle>, App&) {
    done = true;
  });
  EXPECT_FALSE(unknown);
  // Runs whatever might have been queued, so that a late callback would show up in the checks
  // below.
  t.run_until_parked();
  EXPECT_FALSE(done);
  EXPECT_EQ(FakeDecoder::calls, 0);
}

TEST_F(DecodeImage, ADecoderThatDisagreesWithTheHeaderIsRefusedAndNoneFailsPlainly) {
  set_image_decoder(&FakeDecoder::liar);
  auto lied = decode_image_now(png_header(4, 4));
  ASSERT_FALSE(lied);
  // The 4x4 header passes the first check, so this different message shows that the decoder's own
  // answer is checked as well.
  EXPECT_EQ(lied.error(), "decoded image of 100000x100000 pixels refused");
  set_image_decoder(nullptr);
  auto none = decode_image_now(png_header(4, 4));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no image decoder installed");
}

TEST_F(DecodeImage, DroppingTheTaskDropsTheResult) {
  bool done = false;
  {
    // The task dies at the end of this block, before run_until_parked gets a chance to deliver
    // anything.
    auto task = decode_image(t.app(), png_header(2, 2), [&](Result<DecodedImageHandle>, App&) {
      done = true;
    });
    ASSERT_TRUE(task);
  }
  t.run_until_parked();
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace kit
