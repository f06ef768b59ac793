// The image blob store on a database file of its own, and image format detection.

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sqlite3.h>

#include "src/backend/blob_manager.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::backend {
namespace {

using ::testing::HasSubstr;

// A plain literal passed here ends at its first zero byte, since the view is built from a C
// string. Data with zeros inside must come as a std::string of explicit length, as the TIFF cases
// below do.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class BlobManagerTest : public ::testing::Test {
 protected:
  // Declared before the store, so the directory exists when the database is opened and is removed
  // only after the store has been destroyed.
  ulvane::testing::TempDir dir;
  BlobManager store = std::move(BlobManager::open(dir / "cells.sqlite").value());
};

TEST_F(BlobManagerTest, StoresAndReadsBackExactly) {
  Bytes png = bytes("\x89PNG\r\n\x1A\n-rest-of-image");
  auto first = store.store_image(png, "image/png");
  auto second = store.store_image(png, "image/png");
  ASSERT_TRUE(first.ok() && second.ok());
  // Equal bytes are not merged: each store call gives a new id.
  EXPECT_NE(*first, *second);
  auto read = store.get_image(*first);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->first, png);
  EXPECT_EQ((*read)->second, "image/png");

  auto empty = store.store_image({}, "image/png");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*store.get_image(*empty))->first.empty());
  // An unknown id is a successful result holding no value, not an error, so callers have two
  // levels to check.
  EXPECT_FALSE(store.get_image(base::Uuid::generate_v4())->has_value());

  // These alternative spellings are accepted and come back as given, not rewritten to image/jpeg
  // or image/tiff.
  for (const char* accepted : {"image/jpg", "image/tif"}) {
    auto id = store.store_image(png, accepted);
    ASSERT_TRUE(id.ok()) << accepted;
    EXPECT_EQ((*store.get_image(*id))->second, accepted);
  }
  // The type is matched exactly: upper case or a trailing space is enough to refuse it.
  for (const char* refused : {"image/JPEG", "image/png ", "text/plain"}) {
    auto id = store.store_image(png, refused);
    ASSERT_FALSE(id.ok()) << refused;
    EXPECT_EQ(id.error(), std::string("Unsupported image format: ") + refused);
  }
}

// SQLite binds a null data pointer as NULL, and an empty vector may have one, so the column type
// is read over a second connection to tell an empty blob from NULL.
TEST_F(BlobManagerTest, ZeroBytesAreAnEmptyBlobOfSizeZero) {
  auto id = store.store_image({}, "image/png");
  ASSERT_TRUE(id.ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "cells.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(data), size FROM blobs WHERE id = ?1", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  std::string text = id->to_string();
  sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "blob");
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), 0);
  // The statement has to be finalized first, since sqlite3_close refuses to close a connection
  // that still has one. The column text above is also valid only until then.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Raw pixels carry no signature; bytes that happen to read "BM" must not be taken for a
// bitmap: they are encoded as PNG, and stored as that.
TEST_F(BlobManagerTest, RawPixelsAreStoredAsPng) {
  // Four RGBA pixels of four bytes each, 16 in all, one per literal. None of the bytes is zero, so
  // bytes() keeps the full length.
  RawPixels pixels{2, 2,
                   bytes("BM\x01\xFF"
                         "\x10\x20\x30\xFF"
                         "\x40\x50\x60\xFF"
                         "\x70\x80\x90\xFF")};
  auto png = encode_png(pixels);
  ASSERT_TRUE(png.ok()) << png.error();
  auto id = store.store_image(*png, "image/png");
  ASSERT_TRUE(id.ok()) << id.error();
  auto read = store.get_image(*id);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->second, "image/png");
  EXPECT_EQ(*detect_image_format((*read)->first), "image/png");

  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified reader requires a zeroed struct with the version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(
      png_image_begin_read_from_memory(&image, (*read)->first.data(), (*read)->first.size()));
  // Set after the header is read, which fills in the file's own format, and before the size is
  // computed: 2 x 2 x 4 gives 16 bytes to compare with the input.
  image.format = PNG_FORMAT_RGBA;
  Bytes decoded(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(decoded, pixels.rgba);

  // 3 x 3 pixels need 36 bytes and only 16 are given, so encoding must fail instead of reading
  // past the end.
  EXPECT_FALSE(encode_png(RawPixels{3, 3, pixels.rgba}).ok()) << "fewer bytes than pixels";
}

TEST(DetectImageFormat, SignaturesInOrder) {
  // Lifts the short signatures over the minimum of 12 bytes, below which detection stops with a
  // different error.
  const std::string pad(12, '\0');
  struct Case {
    std::string data;
    const char* mime;  // null: unknown
  };
  // RIFF alone is not enough: WEBP must follow the four size bytes, so the WAVE data stays
  // unknown. SVG has to be tested before BMP, or the text starting with BM would be taken for a
  // bitmap. A byte order mark or leading spaces before the svg tag make it unknown.
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\n" + pad, "image/png"},
      {"\xFF\xD8\xFF" + pad, "image/jpeg"},
      {"GIF89a" + pad, "image/gif"},
      {"RIFF\x10\x01\x01\x01WEBPVP8 ", "image/webp"},
      {"RIFF\x10\x01\x01\x01WAVEfmt ", nullptr},
      {"<svg xmlns='x'></svg>", "image/svg+xml"},
      {"<svg><!-- <?xml --></svg>", "image/svg+xml"},
      {"\xEF\xBB\xBF<svg xmlns='x'></svg>", nullptr},
      {"  <svg xmlns='x'></svg>", nullptr},
      {"BM <?xml?> <svg>" + pad, "image/svg+xml"},
      {"BM" + pad, "image/bmp"},
      {std::string("II*\0", 4) + pad, "image/tiff"},
      {std::string("MM\0*", 4) + pad, "image/tiff"},
      {std::string(12, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    auto detected = detect_image_format(bytes(c.data));
    if (c.mime) {
      ASSERT_TRUE(detected.ok()) << c.data << ": " << detected.error();
      EXPECT_EQ(*detected, c.mime) << c.data;
    } else {
      ASSERT_FALSE(detected.ok()) << c.data;
      EXPECT_THAT(detected.error(), HasSubstr("Unknown image format, first 16 bytes: [")) << c.data;
    }
  }
  // Eleven bytes fail on length and twelve reach the signatures. With fewer than 16 bytes the
  // message lists those present, here twelve times 78, the hex code of x.
  EXPECT_EQ(detect_image_format(Bytes(11, 0x89)).error(),
            "Data too short to determine image format: 11 bytes");
  EXPECT_EQ(
      detect_image_format(bytes("xxxxxxxxxxxx")).error(),
      "Unknown image format, first 16 bytes: [78, 78, 78, 78, 78, 78, 78, 78, 78, 78, 78, 78]");
}

}  // namespace
}  // namespace ulvane::backend
