// The full-screen image window on the headless platform: the MIME table, the header sizes and
// the pixel cap, the failure text, the three ways to close, and the display it covers.

#include "src/ui/fullscreen_image_window/fullscreen_image_window.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::ui::fullscreen_image_window {
namespace {

using base::Uuid;

kit::WindowOptions at(kit::Bounds bounds) {
  kit::WindowOptions options;
  options.bounds = bounds;
  return options;
}

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Just enough of each format for its header to state the size.
Bytes png(std::uint32_t w, std::uint32_t h) {
  Bytes b = bytes(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  b.resize(33);
  put_be32(b, 16, w);
  put_be32(b, 20, h);
  return b;
}
Bytes jpeg(std::uint32_t w, std::uint32_t h) {
  // SOI, an APP0 segment, then a baseline frame header.
  Bytes b = bytes(std::string_view("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xFF\xC0\x00\x11\x08", 14));
  b.resize(25);
  b[14] = static_cast<std::uint8_t>(h >> 8);
  b[15] = static_cast<std::uint8_t>(h);
  b[16] = static_cast<std::uint8_t>(w >> 8);
  b[17] = static_cast<std::uint8_t>(w);
  return b;
}
Bytes webp(std::string_view chunk, std::uint32_t w, std::uint32_t h) {
  Bytes b = bytes(std::string_view("RIFF\0\0\0\0WEBP", 12));
  b.resize(40);
  std::copy(chunk.begin(), chunk.end(), b.begin() + 12);
  if (chunk == "VP8 ") {
    put_le(b, 26, w, 2);
    put_le(b, 28, h, 2);
  } else if (chunk == "VP8L") {
    const std::uint32_t bits = (w - 1) | (h - 1) << 14;
    put_le(b, 21, bits, 4);
  } else {
    put_le(b, 24, w - 1, 3);
    put_le(b, 27, h - 1, 3);
  }
  return b;
}
Bytes bmp(std::int32_t w, std::int32_t h) {
  Bytes b = bytes("BM");
  b.resize(54);
  put_le(b, 14, 40, 4);
  put_le(b, 18, static_cast<std::uint32_t>(w), 4);
  put_le(b, 22, static_cast<std::uint32_t>(h), 4);
  return b;
}
Bytes tiff_be(std::uint32_t w, std::uint32_t h) {
  Bytes b = bytes(std::string_view("MM\0*\0\0\0\x08\0\x02", 10));
  b.resize(10 + 24 + 4);
  auto entry = [&](std::size_t at, std::uint32_t tag, std::uint32_t type, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(tag >> 8);
    b[at + 1] = static_cast<std::uint8_t>(tag);
    b[at + 3] = static_cast<std::uint8_t>(type);
    b[at + 7] = 1;
    if (type == 3) {
      b[at + 8] = static_cast<std::uint8_t>(v >> 8);
      b[at + 9] = static_cast<std::uint8_t>(v);
    } else {
      put_be32(b, at + 8, v);
    }
  };
  entry(10, 256, 3, w);
  entry(22, 257, 4, h);
  return b;
}
Bytes ico_with_png(std::uint32_t w, std::uint32_t h) {
  Bytes b = bytes(std::string_view("\0\0\1\0\2\0", 6));
  b.resize(6 + 32);
  b[6] = 16;
  b[7] = 16;
  b[22] = 0;  // 256 x 256
  b[23] = 0;
  put_le(b, 6 + 16 + 12, static_cast<std::uint32_t>(b.size()), 4);
  auto inner = png(w, h);
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

TEST(FullscreenImageFiles, MimeTableIsExactAndCaseSensitive) {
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

TEST(FullscreenImageFiles, HeadersStateTheSizeBeforeAnythingIsDecoded) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<PixelSize> size;
  };
  const std::vector<Case> cases{
      {"png", png(640, 480), PixelSize{640, 480}},
      {"jpeg", jpeg(1024, 768), PixelSize{1024, 768}},
      {"gif",
       [] {
         Bytes b = bytes("GIF89a\x20\x03\x58\x02");
         return b;
       }(),
       PixelSize{800, 600}},
      {"webp lossy", webp("VP8 ", 300, 200), PixelSize{300, 200}},
      {"webp lossless", webp("VP8L", 5000, 7000), PixelSize{5000, 7000}},
      {"webp extended", webp("VP8X", 16000, 9000), PixelSize{16000, 9000}},
      {"bmp top-down rows", bmp(320, -240), PixelSize{320, 240}},
      {"tiff big-endian", tiff_be(1200, 900), PixelSize{1200, 900}},
      {"ico with an embedded png", ico_with_png(9000, 9000), PixelSize{9000, 9000}},
      {"pnm with a comment", bytes("P6\n# made by hand\n 40 30\n255\n"), PixelSize{40, 30}},
      {"truncated png",
       [] {
         auto b = png(1, 1);
         b.resize(18);
         return b;
       }(),
       std::nullopt},
      {"jpeg without a frame", bytes(std::string_view("\xFF\xD8\xFF\xD9", 4)), std::nullopt},
      {"text", bytes("hello"), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(header_dimensions(c.data), c.size) << c.what;
}

TEST(FullscreenImageFiles, FitKeepsTheAspectRatio) {
  EXPECT_EQ(fit_inside({4000, 1000}, {1920, 1080}), (kit::Size{1920, 480}));
  EXPECT_EQ(fit_inside({100, 200}, {1920, 1080}), (kit::Size{540, 1080}));
  EXPECT_EQ(fit_inside({0, 10}, {1920, 1080}), (kit::Size{0, 0}));
}

TEST(FullscreenImageFiles, SvgIsRenderedWithoutItsExternalResources) {
  ulvane::testing::TempDir dir;
  // A red picture on disk that the document tries to draw over its white background.
  const auto red = (dir / "red.png").string();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, red.c_str());
  cairo_surface_destroy(s);
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' "
      "xmlns:xlink='http://www.w3.org/1999/xlink' width='20' height='10'>"
      "<rect width='20' height='10' fill='white'/>"
      "<image x='0' y='0' width='20' height='10' xlink:href='file://" +
      red + "'/></svg>";
  auto prepared = prepare_image(bytes(svg), ImageFormat::Svg, "svg-test", {400, 400});
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->size, (PixelSize{400, 200}));
  cairo_surface_t* out = cairo_image_surface_create_from_png(prepared->file->path().c_str());
  ASSERT_EQ(cairo_surface_status(out), CAIRO_STATUS_SUCCESS);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(out));
  EXPECT_EQ(px[100 * 400 + 200] & 0xFFFFFF, 0xFFFFFFu);
  cairo_surface_destroy(out);

  // The file goes with its last holder.
  const auto path = prepared->file->path();
  prepared = base::fail("dropped");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(prepare_image(bytes("<svg"), ImageFormat::Svg, "broken", {10, 10}).ok());
}

class FullscreenImageWindowTest : public ::testing::Test {
 protected:
  FullscreenImageWindowTest() {
    logging::logger(kLog)->set_level(spdlog::level::trace);
    t.platform().set_displays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 1024}}}});
    (void)state.with(
        [&](app::state::GlobalState& s) { s.fullscreen_image_window_manager = manager; });
  }

  Uuid store(Bytes data, std::string mime) {
    Uuid id = Uuid::generate_v4();
    blobs[id] = {std::move(data), std::move(mime)};
    return id;
  }
  kit::WindowHandle<FullscreenImageWindow> show(const Uuid& id, kit::Window* source = nullptr) {
    auto shown = manager->show_fullscreen_image(id, source, t.app());
    EXPECT_TRUE(shown.ok());
    auto h = *manager->window();
    t.run_until_parked();
    t.draw(h);
    return h;
  }
  bool exists(kit::AnyWindowHandle h) { return t.app().window(h.id()) != nullptr; }
  bool logged(const std::string& line) {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  kit::TestApp t;
  app::state::SharedState state{"test global state"};
  std::map<Uuid, std::pair<Bytes, std::string>> blobs;
  std::optional<std::string> read_error;
  std::shared_ptr<FullscreenImageWindowManager> manager =
      std::make_shared<FullscreenImageWindowManager>(
          state,
          [this](const Uuid& id,
                 kit::App&) -> base::Result<std::optional<std::pair<Bytes, std::string>>> {
            if (read_error) return base::fail(*read_error);
            auto it = blobs.find(id);
            if (it == blobs.end()) return std::optional<std::pair<Bytes, std::string>>();
            return std::optional(it->second);
          });
  api::testing::LogCapture log{logging::logger(kLog)};
};

TEST_F(FullscreenImageWindowTest, ShowsThePictureFittedOverTheDisplayUnderThePointer) {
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
  EXPECT_EQ(image->layout.bounds, (kit::Bounds{{0, 256}, {1280, 512}}));
  EXPECT_TRUE(std::filesystem::exists(image->source()));
  EXPECT_TRUE(logged("debug No source window, using display containing mouse cursor"));
  EXPECT_TRUE(t.window(h).is_focused(t.app().read(*h.root(t.app())).focus_handle().id()));
}

TEST_F(FullscreenImageWindowTest, TheSourceWindowsDisplayWinsOverThePointers) {
  t.platform().set_pointer_position({100, 100});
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
    std::string first_line;
  };
  const std::vector<Case> cases{
      {"unsupported type", png(10, 10), "image/heic", "error Unsupported image format: image/heic"},
      {"type in capitals", png(10, 10), "IMAGE/PNG", "error Unsupported image format: IMAGE/PNG"},
      {"past the pixel cap", png(100000, 100000), "image/png", ""},
      {"no readable header", bytes("not an image"), "image/png", ""},
  };
  for (const auto& c : cases) {
    const Uuid id = store(c.data, c.mime);
    auto h = show(id);
    EXPECT_TRUE(t.query(h).has_text("Failed to load image: " + id.to_string())) << c.what;
    EXPECT_EQ(t.query(h).by_id("fullscreen-image"), nullptr) << c.what;
    if (!c.first_line.empty()) {
      EXPECT_TRUE(logged(c.first_line)) << c.what;
    }
    EXPECT_TRUE(logged("error Failed to load image for blob_id: " + id.to_string())) << c.what;
  }
  // The cap names the size it refused.
  auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("100000x100000") != std::string::npos;
  }));

  const Uuid deleted = Uuid::generate_v4();
  auto h = show(deleted);
  EXPECT_TRUE(t.query(h).has_text("Failed to load image: " + deleted.to_string()));
  EXPECT_TRUE(logged("error Image not found for blob_id: " + deleted.to_string()));
  read_error = "disk I/O error";
  show(deleted);
  EXPECT_TRUE(logged("error Failed to get image from blob manager: disk I/O error"));
}

TEST_F(FullscreenImageWindowTest, ASecondPictureReplacesTheFirstWindow) {
  auto first = show(store(png(10, 10), "image/png"));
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
  t.app().bind_keys({{"escape", cells_editor::ToggleFullscreenImage{}, kKeyContext},
                     {"enter", cells_editor::ToggleFullscreenImage{}, kKeyContext}});
  for (const char* key : {"escape", "enter"}) {
    auto h = show(store(png(10, 10), "image/png"));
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

  auto again = show(id);
  EXPECT_TRUE(exists(again));
  EXPECT_TRUE(manager->is_open());
}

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
  state.clear_poison();
}

}  // namespace
}  // namespace ulvane::ui::fullscreen_image_window
