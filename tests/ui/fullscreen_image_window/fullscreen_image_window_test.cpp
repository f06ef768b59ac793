// The full-screen image window on the headless platform: the MIME table, decoding off the main
// thread, the pixel cap, the failure text, the three ways to close, and the display it covers.

#include "src/ui/fullscreen_image_window/fullscreen_image_window.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"

namespace ulvane::ui::fullscreen_image_window {
namespace {

using base::Uuid;

kit::WindowOptions at(kit::Bounds bounds) {
  kit::WindowOptions options;
  options.bounds = bounds;
  return options;
}

// Takes a view that carries its length, so zero bytes in the middle are kept.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
// Most significant byte first: 400 is written as 00 00 01 90, starting at the given offset.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Just enough of a PNG and a JPEG for the header to state the size; the fake decoder below
// reads nothing else.
Bytes png(std::uint32_t w, std::uint32_t h) {
  // The length is given because the text holds zero bytes, which would end a C string early. The
  // 33 bytes are the 8-byte signature plus one IHDR chunk, with the width at 16 and the height at
  // 20; what follows them stays zero.
  Bytes b = bytes(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  b.resize(33);
  put_be32(b, 16, w);
  put_be32(b, 20, h);
  return b;
}
Bytes jpeg(std::uint32_t w, std::uint32_t h) {
  // SOI, an APP0 segment, then a baseline frame header.
  Bytes b = bytes(std::string_view("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xFF\xC0\x00\x11\x08", 14));
  // The frame header puts the height before the width, the reverse of PNG, and gives each 16 bits,
  // so a side above 65535 would lose its high bits.
  b.resize(25);
  b[14] = static_cast<std::uint8_t>(h >> 8);
  b[15] = static_cast<std::uint8_t>(h);
  b[16] = static_cast<std::uint8_t>(w >> 8);
  b[17] = static_cast<std::uint8_t>(w);
  return b;
}

// Stands in for the GTK backend's decoder: grey pixels of the header's size, counted, and a
// failure for pictures 13 pixels wide.
struct FakeDecoder {
  // Atomic because decoding runs off the main thread. Static because the decoder is installed as a
  // plain function, so the count outlives a test and the fixture resets it.
  static inline std::atomic<int> calls{0};
  static kit::Result<kit::DecodedImage> decode(std::string_view, kit::ImageDimensions size) {
    ++calls;
    // Lets a test reach a failure in the decoder itself, with a header that reads well.
    if (size.width == 13) return base::fail(base::ErrorKind::invalid, "corrupt pixel data");
    kit::DecodedImage image{size.width, size.height, {}, {}};
    // Four bytes per pixel, so a 10 by 10 picture gets 400.
    image.pixels.assign(size.pixels() * 4, 0x80);
    return image;
  }
};

// Lookup is by exact text: the aliases jpg and tif have rows of their own, while capitals, a
// trailing space or a near name such as image/x-icon give nothing.
TEST(FullscreenImageFormats, MimeTableIsExactAndCaseSensitive) {
  const std::map<std::string, std::optional<ImageFormat>> cases{
      {"image/png", ImageFormat::Png},
      {"image/jpeg", ImageFormat::Jpeg},
      {"image/jpg", ImageFormat::Jpeg},
      {"image/webp", ImageFormat::WebP},
      {"image/gif", ImageFormat::Gif},
      {"image/svg+xml", ImageFormat::Svg},
      {"image/bmp", ImageFormat::Bmp},
      {"image/tiff", ImageFormat::Tiff},
      {"image/tif", ImageFormat::Tiff},
      {"image/ico", ImageFormat::Ico},
      {"image/x-portable-anymap", ImageFormat::Pnm},
      {"image/PNG", std::nullopt},
      {"Image/png", std::nullopt},
      {"image/x-icon", std::nullopt},
      {"image/heic", std::nullopt},
      {"image/png ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [mime, format] : cases) EXPECT_EQ(image_format_for_mime(mime), format) << mime;
}

TEST(FullscreenImageFormats, FitKeepsTheAspectRatio) {
  // The smaller of the two scales wins: 1920 / 4000 = 0.48 against 1080 / 1000 = 1.08, giving 1920
  // by 480.
  EXPECT_EQ(fit_inside({4000, 1000}, {1920, 1080}), (kit::Size{1920, 480}));
  // Small pictures are enlarged too: the scales are 19.2 and 5.4, and 5.4 gives 540 by 1080.
  EXPECT_EQ(fit_inside({100, 200}, {1920, 1080}), (kit::Size{540, 1080}));
  // A side of zero has no ratio to keep, so the result is empty.
  EXPECT_EQ(fit_inside({0, 10}, {1920, 1080}), (kit::Size{0, 0}));
}

class FullscreenImageWindowTest : public ::testing::Test {
 protected:
  // The decoder is set for the whole process, so the destructor takes it out again. Trace level
  // lets the debug lines that the tests look for reach the capture. Display 2 stands to the right
  // of display 1, from x = 1920 to 3200.
  FullscreenImageWindowTest() {
    FakeDecoder::calls = 0;
    kit::set_image_decoder(&FakeDecoder::decode);
    logging::logger(kLog)->set_level(spdlog::level::trace);
    t.platform().set_displays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 1024}}}});
    (void)state.with(
        [&](app::state::GlobalState& s) { s.fullscreen_image_window_manager = manager; });
  }

  ~FullscreenImageWindowTest() override { kit::set_image_decoder(nullptr); }

  Uuid store(Bytes data, std::string mime) {
    Uuid id = Uuid::generate_v4();
    blobs[id] = {std::move(data), std::move(mime)};
    return id;
  }
  // The handle is taken before the loop runs. Pending work, decoding included, is then finished
  // and a frame drawn, so callers see the settled window.
  kit::WindowHandle<FullscreenImageWindow> show(const Uuid& id, kit::Window* source = nullptr) {
    auto shown = manager->show_fullscreen_image(id, source, t.app());
    EXPECT_TRUE(shown.ok());
    auto h = *manager->window();
    t.run_until_parked();
    t.draw(h);
    return h;
  }
  // Asks the app by id, since a handle can outlive its window.
  bool exists(kit::AnyWindowHandle h) { return t.app().window(h.id()) != nullptr; }
  bool logged(const std::string& line) {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Members are built in this order, and the manager is constructed from state, so state has to
  // come before it. The constructor's body runs after them all and can hand the finished manager
  // to the state.
  kit::TestApp t;
  app::state::SharedState state{"test global state"};
  std::map<Uuid, std::pair<Bytes, std::string>> blobs;
  std::optional<std::string> read_error;
  std::shared_ptr<FullscreenImageWindowManager> manager =
      std::make_shared<FullscreenImageWindowManager>(
          state,
          [this](const Uuid& id,
                 kit::App&) -> base::Result<std::optional<std::pair<Bytes, std::string>>> {
            // Three outcomes: a read error fails, an unknown id succeeds with nothing in it, and a
            // stored one gives its bytes and MIME type. The first two are logged differently, so
            // they must stay apart.
            if (read_error) return base::fail(*read_error);
            auto it = blobs.find(id);
            if (it == blobs.end()) return std::optional<std::pair<Bytes, std::string>>();
            return std::optional(it->second);
          });
  api::testing::LogCapture log{logging::logger(kLog)};
};

TEST_F(FullscreenImageWindowTest, ShowsThePictureFittedOverTheDisplayUnderThePointer) {
  // x = 2500 lies on display 2, which is therefore the one to cover.
  t.platform().set_pointer_position({2500, 500});
  auto h = show(store(png(2560, 1024), "image/png"));
  const auto& options = t.platform_window(h).options();
  EXPECT_EQ(options.bounds, (kit::Bounds{{1920, 0}, {1280, 1024}}));
  EXPECT_EQ(options.kind, kit::WindowKind::FloatingPanel);
  EXPECT_TRUE(options.transparent);
  EXPECT_FALSE(options.movable);
  EXPECT_FALSE(options.resizable);
  EXPECT_TRUE(t.platform_window(h).is_active());

  const kit::Node* image = t.query(h).by_id("fullscreen-image");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->kind, kit::Node::Kind::Image);
  // 2560 by 1024 inside 1280 by 1024 scales by 0.5 to 1280 by 512, and centring leaves (1024 -
  // 512) / 2 = 256 above it.
  EXPECT_EQ(image->layout.bounds, (kit::Bounds{{0, 256}, {1280, 512}}));
  // The element draws the decoded pixels, which the view keeps alive.
  const kit::DecodedImageHandle decoded = kit::find_decoded_image(image->source());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded, t.app().read(*h.root(t.app())).image());
  // The pixels keep their full size; only the layout is scaled.
  EXPECT_EQ(decoded->width, 2560u);
  EXPECT_EQ(FakeDecoder::calls, 1);
  EXPECT_TRUE(logged("debug No source window, using display containing mouse cursor"));
  // The view has the focus as soon as it is shown, which the closing keys depend on.
  EXPECT_TRUE(t.window(h).is_focused(t.app().read(*h.root(t.app())).focus_handle().id()));
}

TEST_F(FullscreenImageWindowTest, TheSourceWindowsDisplayWinsOverThePointers) {
  // The pointer is on display 1 and the source window on display 2, so the two rules would give
  // different answers.
  t.platform().set_pointer_position({100, 100});
  // Serves only as a window with a position. It is made without the manager, and its reader finds
  // no picture.
  auto source = t.open_window<FullscreenImageWindow>(
      [&](kit::Window& w, kit::App& app) {
        return app.new_entity<FullscreenImageWindow>([&](kit::Context<FullscreenImageWindow>& cx) {
          return FullscreenImageWindow(
              Uuid::generate_v4(), w, state, {},
              [](const Uuid&, kit::App&) {
                return base::Result<std::optional<std::pair<Bytes, std::string>>>(std::nullopt);
              },
              cx);
        });
      },
      at({{2000, 200}, {600, 400}}));
  auto h = show(store(png(10, 10), "image/png"), &t.window(source));
  EXPECT_EQ(t.platform_window(h).options().bounds, (kit::Bounds{{1920, 0}, {1280, 1024}}));
  EXPECT_TRUE(logged("debug Using display 2 from source window"));
}

TEST_F(FullscreenImageWindowTest, PicturesThatCannotBeShownLeaveTheFailureText) {
  struct Case {
    const char* what;
    Bytes data;
    std::string mime;
    // A pattern with {} where the blob id goes; empty where only the general failure line is
    // checked.
    std::string first_line;
  };
  // 8001 x 5000 is 40,005,000 pixels. 100000 x 100000 is 10,000,000,000, more than 32 bits can
  // hold, so the product needs a wider type.
  const std::vector<Case> cases{
      {"unsupported type", png(10, 10), "image/heic", "error Unsupported image format: image/heic"},
      {"type in capitals", png(10, 10), "IMAGE/PNG", "error Unsupported image format: IMAGE/PNG"},
      {"past the pixel cap", png(100000, 100000), "image/png", ""},
      {"just past the pixel cap", png(8001, 5000), "image/png", ""},
      {"no readable header", bytes("not an image"), "image/png", ""},
      {"pixels that fail to decode", png(13, 10), "image/png",
       "error Failed to decode image for blob_id {}: corrupt pixel data"},
  };
  for (const auto& c : cases) {
    const Uuid id = store(c.data, c.mime);
    auto h = show(id);
    EXPECT_TRUE(t.query(h).has_text("Failed to load image: " + id.to_string())) << c.what;
    EXPECT_EQ(t.query(h).by_id("fullscreen-image"), nullptr) << c.what;
    if (!c.first_line.empty()) {
      // Expected lines without a {} come out unchanged, as fmt ignores arguments that aren't used.
      EXPECT_TRUE(logged(fmt::format(fmt::runtime(c.first_line), id.to_string()))) << c.what;
    }
    EXPECT_TRUE(logged("error Failed to load image for blob_id: " + id.to_string())) << c.what;
  }
  // The cap refuses from the header alone, naming the size; only the 13-wide picture was
  // handed to the decoder.
  auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("100000x100000") != std::string::npos;
  }));
  EXPECT_EQ(FakeDecoder::calls, 1);

  const Uuid deleted = Uuid::generate_v4();
  // This id was never stored, so the reader succeeds but finds nothing.
  auto h = show(deleted);
  EXPECT_TRUE(t.query(h).has_text("Failed to load image: " + deleted.to_string()));
  EXPECT_TRUE(logged("error Image not found for blob_id: " + deleted.to_string()));
  // From here the reader itself fails, before it looks for the id.
  read_error = "disk I/O error";
  show(deleted);
  EXPECT_TRUE(logged("error Failed to get image from blob manager: disk I/O error"));
}

TEST_F(FullscreenImageWindowTest, ShowsOnlyTheBackdropUntilThePixelsArriveAndMayCloseFirst) {
  const Uuid id = store(png(400, 100), "image/png");
  // Calls the manager directly, because show() would run the loop and the state before decoding
  // would be gone before it could be drawn.
  ASSERT_TRUE(manager->show_fullscreen_image(id, nullptr, t.app()).ok());
  auto h = *manager->window();
  t.draw(h);
  EXPECT_EQ(t.query(h).by_id("fullscreen-image"), nullptr);
  EXPECT_FALSE(t.query(h).has_text("Failed to load image: " + id.to_string()));
  t.run_until_parked();
  t.draw(h);
  EXPECT_NE(t.query(h).by_id("fullscreen-image"), nullptr);

  // Closed while its pixels are still being decoded: the late result finds no view.
  ASSERT_TRUE(manager->show_fullscreen_image(id, nullptr, t.app()).ok());
  auto second = *manager->window();
  manager->close_window(t.app());
  t.run_until_parked();
  EXPECT_FALSE(exists(second));
  EXPECT_FALSE(manager->is_open());
}

TEST_F(FullscreenImageWindowTest, ASecondPictureReplacesTheFirstWindow) {
  auto first = show(store(png(10, 10), "image/png"));
  // A JPEG under the alias image/jpg, so the second header format and the alias are tried on the
  // way to a drawn picture.
  auto second = show(store(jpeg(10, 10), "image/jpg"));
  t.run_until_parked();
  EXPECT_FALSE(exists(first));
  EXPECT_TRUE(exists(second));
  EXPECT_EQ(t.app().windows().size(), 1u);
  EXPECT_NE(t.query(second).by_id("fullscreen-image"), nullptr);
  manager->close_window(t.app());
  t.run_until_parked();
  EXPECT_FALSE(exists(second));
  EXPECT_FALSE(manager->is_open());
  EXPECT_TRUE(logged("debug Closing existing fullscreen image window"));
}

TEST_F(FullscreenImageWindowTest, EscapeAndEnterCloseItOnlyWhileItHasTheFocus) {
  // The bindings hold only inside the view's key context, so the keys reach the action only while
  // the focus is there.
  t.app().bind_keys({{"escape", cells_editor::ToggleFullscreenImage{}, kKeyContext},
                     {"enter", cells_editor::ToggleFullscreenImage{}, kKeyContext}});
  for (const char* key : {"escape", "enter"}) {
    auto h = show(store(png(10, 10), "image/png"));
    // Without the focus the key does nothing, which leaves the window open for the second half of
    // the round.
    t.window(h).blur();
    t.run_until_parked();
    t.simulate_keystrokes(h, key);
    t.run_until_parked();
    EXPECT_TRUE(exists(h)) << key;

    t.window(h).focus(t.app().read(*h.root(t.app())).focus_handle());
    t.run_until_parked();
    t.draw(h);
    t.simulate_keystrokes(h, key);
    t.run_until_parked();
    EXPECT_FALSE(exists(h)) << key;
    EXPECT_FALSE(manager->is_open()) << key;
    EXPECT_TRUE(logged("debug Fullscreen image window closed internally"));
  }
}

TEST_F(FullscreenImageWindowTest, ClickingElsewhereClosesItAndTheNextToggleOpensAgain) {
  const Uuid id = store(png(10, 10), "image/png");
  auto h = show(id);
  // Opened outside the manager, so activating it takes activation away from h without the manager
  // replacing h.
  auto other = t.open_window<FullscreenImageWindow>([&](kit::Window& w, kit::App& app) {
    return app.new_entity<FullscreenImageWindow>([&](kit::Context<FullscreenImageWindow>& cx) {
      return FullscreenImageWindow(
          id, w, state, {},
          [](const Uuid&, kit::App&) {
            return base::Result<std::optional<std::pair<Bytes, std::string>>>(std::nullopt);
          },
          cx);
    });
  });
  t.activate(other);
  t.run_until_parked();
  EXPECT_FALSE(exists(h));
  EXPECT_FALSE(manager->is_open());
  EXPECT_TRUE(logged("debug Fullscreen image window lost focus, closing..."));

  // Losing activation also cleared the manager's record of the window, so the same picture can be
  // opened anew.
  auto again = show(id);
  EXPECT_TRUE(exists(again));
  EXPECT_TRUE(manager->is_open());
}

// An exception thrown inside with() poisons the state. The close then can't be recorded in the
// manager, so is_open stays true, but the window's own closing must not depend on that.
TEST_F(FullscreenImageWindowTest, WithAPoisonedStateLockTheWindowStillCloses) {
  auto h = show(store(png(10, 10), "image/png"));
  try {
    (void)state.with([](app::state::GlobalState&) -> int { throw std::runtime_error("x"); });
  } catch (const std::runtime_error&) {
  }
  t.window(h).dispatch_action(cells_editor::ToggleFullscreenImage{});
  t.run_until_parked();
  EXPECT_FALSE(exists(h));
  EXPECT_TRUE(manager->is_open());  // left as it was
  // Cleared before the fixture is torn down, so that the state can be used normally again.
  state.clear_poison();
}

}  // namespace
}  // namespace ulvane::ui::fullscreen_image_window
