// The clipboard watcher on the headless application, over an in-memory clipboard and a blob
// store on a temporary database file.

#include "src/backend/clipboard/clipboard_watcher.hpp"

#include <mutex>
#include <random>

#include <gtest/gtest.h>
#include <png.h>

#include "kit/headless/test_app.hpp"
#include "tests/backend/clipboard/blob_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::backend::clipboard {
namespace {

using platform::ClipboardImage;
using platform::EncodedImage;
using platform::OversizedImage;
using platform::RawImage;

// Drives the watcher by hand: a test puts something on an in-memory clipboard, moves the test
// app's clock one turn and looks at the entries, toasts, clears and blob rows that follow. The
// fake raises a count with each copy, which is how a change shows. The fixture's callbacks write
// into its own fields, so a test compares them before and after a pass. Copies have to come after
// start(), because content that was already there is not taken. The last test checks the content
// hash by itself, without a watcher.
class FakeClipboard : public platform::ClipboardSource {
 public:
  void copy_text(std::string text) {
    std::lock_guard lock(mutex_);
    // A text copy replaces the whole content; an image left here would still be returned by
    // read_image.
    image_.reset();
    text_ = std::move(text);
    // Raised under the same lock as the content, so a reader that sees the new count also finds
    // the new content.
    ++count_;
  }
  void copy_image(ClipboardImage image, std::optional<std::string> text = std::nullopt) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    // Without a text argument this drops the text of an earlier copy, so the image stands alone.
    text_ = std::move(text);
    ++count_;
  }
  std::int64_t change_count() override {
    std::lock_guard lock(mutex_);
    return count_;
  }
  base::Result<ClipboardImage> read_image() override {
    std::lock_guard lock(mutex_);
    // Absence is reported as a not_found error, not as an empty image.
    if (!image_) return base::fail(base::ErrorKind::not_found, "no image");
    return *image_;
  }
  base::Result<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    if (!text_) return base::fail(base::ErrorKind::not_found, "no text");
    return *text_;
  }

 private:
  std::mutex mutex_;
  std::int64_t count_ = 0;
  std::optional<ClipboardImage> image_;
  std::optional<std::string> text_;
};

Bytes png_of(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  // Four bytes a pixel, alpha included, all hold the shade: 3 x 2 gives 24 bytes. Widening before
  // the multiplication keeps it out of 32-bit arithmetic.
  return encode_png(RawPixels{width, height, Bytes(std::size_t{width} * height * 4, shade)})
      .value();
}

class ClipboardWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = BlobManager::open(dir_ / "cells.sqlite");
    // A fatal failure in SetUp skips the test body, so no test runs without a store.
    ASSERT_TRUE(store) << store.error();
    t_.app().set_global(GlobalBlobManager{std::make_shared<BlobManager>(std::move(*store))});
  }

  void start(std::size_t max_image_bytes = kMaxImageBytes) {
    WatcherOptions options;
    options.clear_own_clipboard = [this] { ++clears_; };
    options.show_warning_toast = [this](const std::string& text) { toasts_.push_back(text); };
    options.on_entry = [this](const ClipboardEntry& entry) { entries_.push_back(entry); };
    options.max_image_bytes = max_image_bytes;
    ClipboardWatcher().start_monitoring(t_.app(), clipboard_, std::move(options));
    // Runs the work that starting has queued, so that copies made by the test come after the
    // start.
    t_.run_until_parked();
  }
  // One turn of the loop: the next pass, with the read that a change starts.
  void pass() {
    t_.advance(std::chrono::milliseconds(50));
    t_.run_until_parked();
  }
  // Counts on a separate connection and so sees committed rows. A failed read gives -1, which
  // cannot pass for an empty table.
  int blob_count() { return blob_rows(dir_ / "cells.sqlite"); }
  std::pair<Bytes, std::string> stored(const ImageContent& image) {
    auto read = t_.app().global<GlobalBlobManager>().manager->get_image(image.blob_id);
    EXPECT_TRUE(read && read->has_value());
    // The result has two layers, a failed read and a blob that is not there. The check above does
    // not end the test, so both give an empty pair here instead of being dereferenced.
    return read && read->has_value() ? **read : std::pair<Bytes, std::string>{};
  }

  // Declared before the app and therefore destroyed after it: the directory outlives the blob
  // manager that works on the database in it.
  ulvane::testing::TempDir dir_;
  kit::TestApp t_;
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  int clears_ = 0;
  std::vector<std::string> toasts_;
  std::vector<ClipboardEntry> entries_;
};

TEST_F(ClipboardWatcherTest, TextIsTakenTrimmedAndOnlyOnceInARow) {
  clipboard_->copy_text("there before the start");
  start();
  pass();
  EXPECT_TRUE(entries_.empty()) << "content from before the start is not taken";
  EXPECT_EQ(clears_, 0);

  struct Copy {
    std::string text;
    std::optional<std::string> entry;  // none: no entry
    std::size_t chars = 0;
  };
  // The rows run in order on one watcher, so each is judged against the text taken before it. The
  // last row is trimmed of a no-break and an ideographic space, and its length is in characters:
  // 11, although the two accented letters make it 13 bytes in UTF-8.
  const std::vector<Copy> copies = {
      {"  hello  ", "hello", 5},  {"  hello  ", std::nullopt},  // the same again
      {"world", "world", 5},      {"hello", "hello", 5},        // back to the first: a new entry
      {" \n\t \n", std::nullopt}, {"\u00a0héllo wörld\u3000", "héllo wörld", 11},
  };
  for (const auto& copy : copies) {
    std::size_t before = entries_.size();
    int clears = clears_;
    clipboard_->copy_text(copy.text);
    pass();
    EXPECT_EQ(clears_, clears + 1) << "every change empties the own clipboard: " << copy.text;
    if (!copy.entry) {
      EXPECT_EQ(entries_.size(), before) << copy.text;
      continue;
    }
    ASSERT_EQ(entries_.size(), before + 1) << copy.text;
    const auto* text = std::get_if<TextContent>(&entries_.back().content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, *copy.entry);
    EXPECT_EQ(text->char_count, copy.chars);
    EXPECT_EQ(trace_content_type(entries_.back()), TraceContentType::Text);
  }
  // A turn without a copy: six copies have given six clears, and the number must stay there.
  pass();
  EXPECT_EQ(clears_, static_cast<int>(copies.size())) << "no change, no work";
}

TEST_F(ClipboardWatcherTest, TheSameImageCopiedAgainIsNotStoredAgain) {
  start();
  const Bytes red = png_of(3, 2, 0xAA);
  const Bytes blue = png_of(3, 2, 0x11);
  struct Copy {
    const Bytes* png;
    int blobs;  // stored so far
  };
  // A copy is compared with the one just before it, not with the whole store. Red twice gives one
  // blob, blue a second, and red again a third although equal bytes are already stored.
  for (Copy copy : {Copy{&red, 1}, Copy{&red, 1}, Copy{&blue, 2}, Copy{&red, 3}}) {
    clipboard_->copy_image(EncodedImage{*copy.png, "image/png"});
    pass();
    EXPECT_EQ(blob_count(), copy.blobs);
    EXPECT_EQ(entries_.size(), static_cast<std::size_t>(copy.blobs));
  }
  const auto& last = std::get<ImageContent>(entries_.back().content);
  EXPECT_EQ(last.mime_type, "image/png");
  EXPECT_EQ(last.size, red.size());
  EXPECT_EQ(stored(last).first, red);

  // An image with text beside it is taken as the image; bytes that only claim to be one are not.
  clipboard_->copy_image(EncodedImage{png_of(1, 1, 0), "image/png"}, "the same as text");
  // The text beside the image must not give an entry of its own: the three entries so far become
  // four, not five.
  pass();
  ASSERT_EQ(entries_.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<ImageContent>(entries_.back().content));
  // These 64 bytes carry the PNG type but no PNG signature, so neither an entry nor a blob may
  // follow.
  clipboard_->copy_image(EncodedImage{Bytes(64, 'x'), "image/png"});
  pass();
  EXPECT_EQ(entries_.size(), 4u);
  EXPECT_EQ(blob_count(), 4);
}

// Decodes a stored PNG far enough to tell its size.
std::pair<std::uint32_t, std::uint32_t> png_size(const Bytes& png) {
  png_image image{};
  // libpng refuses the structure unless the version is set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {0, 0};
  std::pair<std::uint32_t, std::uint32_t> size{image.width, image.height};
  // Only the header has been read; since the read is never finished, its state has to be freed
  // here.
  png_image_free(&image);
  return size;
}

TEST_F(ClipboardWatcherTest, PixelsAreStoredAsPngWhateverTheirFirstBytesLookLike) {
  start();
  // Pixels whose bytes begin like a BMP, a PNG and a GIF file.
  const std::vector<std::string> starts = {"BM", "\x89PNG\r\n\x1A\n", "GIF89a"};
  for (const auto& start_bytes : starts) {
    RawImage raw{4, 4, Bytes(64, 0x7F)};
    // Overwrites the first few of the 4 x 4 x 4 = 64 bytes. They are still pixels, so the stored
    // type has to follow from the kind of image and not from a look at its bytes.
    std::copy(start_bytes.begin(), start_bytes.end(), raw.rgba.begin());
    clipboard_->copy_image(raw);
    pass();
    ASSERT_FALSE(entries_.empty());
    const auto& image = std::get<ImageContent>(entries_.back().content);
    EXPECT_EQ(image.mime_type, "image/png");
    auto [bytes, mime] = stored(image);
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(png_size(bytes), (std::pair<std::uint32_t, std::uint32_t>{4, 4}));
  }
  // The three pictures differ in their first bytes, so none is skipped as a repeat.
  EXPECT_EQ(blob_count(), 3);
}

TEST_F(ClipboardWatcherTest, ImagesOverTheLimitAreRefusedWithAToast) {
  constexpr std::size_t kLimit = 1048576;  // 1 MB keeps the pictures small
  start(kLimit);
  Bytes noise(kLimit);
  // The fixed seed gives the same noise on each run, so the size of the PNG made from it does not
  // vary by chance.
  std::mt19937 random(7);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  Bytes png_signature = png_of(1, 1, 0);
  auto encoded_of_size = [&](std::size_t size) {
    // Begins as a real one-pixel PNG and is padded with zeros, which sets the size to the byte
    // without searching for a picture that encodes to it.
    Bytes bytes = png_signature;
    bytes.resize(size, 0);
    return EncodedImage{bytes, "image/png"};
  };
  struct Case {
    const char* name;
    ClipboardImage image;
    std::optional<std::string> toast;  // none: stored
  };
  // The limit itself is allowed: 512 x 512 x 4 is exactly 1048576 bytes. One more column adds 512
  // x 4 = 2048 bytes and is refused, though the toast still rounds to 1.0 MB. Pixels are measured
  // twice, as they come and again after conversion, with a different text for each. The last case
  // carries a size and no data.
  const std::vector<Case> cases = {
      {"pixels at the limit", RawImage{512, 512, Bytes(kLimit, 0)}, std::nullopt},
      {"pixels over the limit", RawImage{513, 512, Bytes(kLimit + 2048, 0)},
       "Image too large (1.0 MB). Maximum allowed size is 1 MB."},
      // Noise does not compress: the PNG comes out larger than the pixels.
      {"a PNG over the limit made from pixels at it", RawImage{512, 512, noise},
       "Converted image too large (1.0 MB). Maximum allowed size is 1 MB."},
      {"encoded data at the limit", encoded_of_size(kLimit), std::nullopt},
      {"encoded data over the limit", encoded_of_size(kLimit + 1),
       "Image too large (1.0 MB). Maximum allowed size is 1 MB."},
      {"an image the source did not read", OversizedImage{100 * kLimit + 1},
       "Image too large (100.0 MB). Maximum allowed size is 1 MB."},
  };
  int blobs = 0;
  for (const auto& c : cases) {
    // Emptied for each case, so a refusal has to give exactly one toast of its own.
    toasts_.clear();
    clipboard_->copy_image(c.image);
    pass();
    if (c.toast) {
      EXPECT_EQ(toasts_, std::vector<std::string>{*c.toast}) << c.name;
    } else {
      EXPECT_TRUE(toasts_.empty()) << c.name;
      // Counts stored cases only; a refused image that still reached the table would show in the
      // comparison below.
      ++blobs;
    }
    EXPECT_EQ(blob_count(), blobs) << c.name;
  }
  // A refusal stops nothing.
  clipboard_->copy_text("after");
  pass();
  EXPECT_TRUE(std::holds_alternative<TextContent>(entries_.back().content));
}

TEST(ClipboardContentHash, IsSipHash13WithZeroKeys) {
  // Values from another implementation of SipHash-1-3 with zero keys.
  EXPECT_EQ(generate_content_hash(TextContent{"", 0}), 3476900567878811119u);
  EXPECT_EQ(generate_content_hash(TextContent{"a", 1}), 8186225505942432243u);
  EXPECT_EQ(generate_content_hash(TextContent{"hello", 5}), 16156531084128653017u);
  std::array<std::uint8_t, 16> id{};
  // The sixteen bytes all differ, so feeding them in another order would change the hash.
  for (std::uint8_t i = 0; i < 16; ++i) id[i] = i;
  EXPECT_EQ(generate_content_hash(ImageContent{base::Uuid(id), "image/png", 1}),
            9904005486622393783u);
}

}  // namespace
}  // namespace ulvane::backend::clipboard
