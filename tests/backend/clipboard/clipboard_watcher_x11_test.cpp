// The clipboard watcher on the real clipboard of a private Xvfb, with xclip copying.

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/backend/clipboard/clipboard_watcher.hpp"
#include "src/platform/clipboard/x11_clipboard.hpp"
#include "tests/backend/clipboard/blob_rows.hpp"
#include "tests/platform/xvfb.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::backend::clipboard {
namespace {

// Runs the watcher against a real X server: a selection owner offers one prepared file at a time,
// and what the watcher takes goes into a temporary database. Two clocks meet in the copy helper.
// The X server's change arrives in real time and is waited for, then the app's clock is moved by
// hand so that the watcher looks. The watcher is started before the first copy, so each file
// counts as a change.
TEST(ClipboardWatcherX11, ACopiedImageIsStoredOnceAndTheSameBytesAgainAreNot) {
  ulvane::testing::TempDir dir;
  auto png = [](std::uint8_t shade) {
    // 8 x 8 pixels of four bytes make the 256. The test relies on equal shades encoding to equal
    // bytes, both for the repeat and for the comparison with the stored blob.
    Bytes bytes = encode_png(RawPixels{8, 8, Bytes(256, shade)}).value();
    return std::string(bytes.begin(), bytes.end());
  };
  ulvane::testing::write_file(dir / "a.png", png(0x20));
  ulvane::testing::write_file(dir / "again.png", png(0x20));  // the same bytes, another file
  ulvane::testing::write_file(dir / "b.png", png(0xC0));
  ulvane::testing::write_file(dir / "note.txt", "  a note  ");

  auto xvfb = std::make_unique<ulvane::testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  ulvane::testing::SelectionOwners owners(xvfb);
  kit::TestApp t;
  auto store = BlobManager::open(dir / "cells.sqlite");
  ASSERT_TRUE(store) << store.error();
  // Shared with the app, so the test can read blobs back from the store the watcher fills.
  auto manager = std::make_shared<BlobManager>(std::move(*store));
  t.app().set_global(GlobalBlobManager{manager});
  auto opened = platform::X11Clipboard::open(xvfb->display(), kMaxImageBytes);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<platform::X11Clipboard> clipboard = std::move(*opened);

  std::vector<ClipboardEntry> entries;
  WatcherOptions options;
  options.on_entry = [&](const ClipboardEntry& entry) { entries.push_back(entry); };
  ClipboardWatcher().start_monitoring(t.app(), clipboard, options);
  t.run_until_parked();

  // Copies a file and lets the watcher take the change.
  auto copy = [&](const std::string& file, const std::string& target) {
    // Read before the copy; taken afterwards it might already include the change, and the wait
    // would then run out.
    auto seen = clipboard->change_count();
    owners.own("clipboard", dir / file, target);
    ASSERT_TRUE(ulvane::testing::wait_until([&] { return clipboard->change_count() != seen; }));
    t.advance(std::chrono::milliseconds(50));
    t.run_until_parked();
  };
  copy("a.png", "image/png");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(blob_rows(dir / "cells.sqlite"), 1);
  // A copy and not a reference, because later entries can make the vector move its elements.
  const auto first = std::get<ImageContent>(entries[0].content);
  EXPECT_EQ(first.mime_type, "image/png");
  auto stored = manager->get_image(first.blob_id);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ(std::string((*stored)->first.begin(), (*stored)->first.end()), png(0x20));

  copy("again.png", "image/png");
  // The helper has already seen the change count move, so it is the content that kept this copy
  // from becoming an entry.
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(blob_rows(dir / "cells.sqlite"), 1) << "the same bytes are not stored again";
  copy("b.png", "image/png");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(blob_rows(dir / "cells.sqlite"), 2);
  EXPECT_NE(std::get<ImageContent>(entries[1].content).blob_id, first.blob_id);
  copy("note.txt", "");
  ASSERT_EQ(entries.size(), 3u);
  // The spaces around the note in the file are trimmed off.
  EXPECT_EQ(std::get<TextContent>(entries[2].content).text, "a note");
}

}  // namespace
}  // namespace ulvane::backend::clipboard
