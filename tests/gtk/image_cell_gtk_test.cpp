// Image cells in a real GTK window on an Xvfb of the test's own: a PNG put on the clipboard by
// another program is pasted as an image cell, decoded off the main thread and painted in its
// row; the full-screen toggle opens and closes a window of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "kit/gtk/tests/x_harness.hpp"
#include "kit/image.hpp"
#include "src/api/client.hpp"
#include "src/app/state/global_state.hpp"
#include "src/backend/blob_manager.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/gtk/client_gtk_test.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::ui::cells_editor::gtk_test {
namespace {

using kit::gtk_test::count_pixels;
using kit::gtk_test::near;
using kit::gtk_test::Rgb;

// The static is built on the first call and lives until the process ends, so one server serves
// every test here and the returned reference stays valid.
const ulvane::testing::TestServer& server() {
  static const auto s = ulvane::testing::start_test_server("ulvane-gtk-image-cells");
  return s;
}

// The picture full screen, as the real window would show it: black around the decoded blob.
struct PictureView {
  // Null until decoding succeeds; `render` then draws nothing but the black background.
  kit::DecodedImageHandle image;
  // Kept in the view so that the running decode is not tied to the call that started it.
  kit::Task decoding;
  // The picture is laid out at one px for each of its own pixels, so a 160 × 100 blob should cover
  // about 16000 pixels, which the test counts.
  kit::Element render(kit::Window&, kit::Context<PictureView>&) {
    kit::Element root =
        kit::div().size_full().bg(kit::hsla_deg(0, 0, 0, 1)).flex_row().items_center().justify_center();
    if (image)
      root.child(kit::img(kit::image_source(image))
                     .w(kit::px(float(image->width)))
                     .h(kit::px(float(image->height))));
    return root;
  }
};

// Stands in for the application's full-screen window behind the same service.
struct TestFullscreenWindow : app::state::FullscreenImageWindowManager {
  // Holds a handle exactly while a picture is open: `is_open` reads it, and `close_window` empties
  // it.
  std::optional<kit::WindowHandle<PictureView>> window;
  bool is_open() const override { return window.has_value(); }
  // The window is stored as soon as it opens, and the pixels follow later from the decode
  // callback. `is_open` can therefore be true while the view's image is still null, which is why
  // the test waits for the two separately.
  base::Result<void> show_fullscreen_image(const Uuid& blob_id, kit::Window*,
                                           kit::App& app) override {
    // Runs before the lookup, so at most one window is held, and a missing blob still leaves the
    // previous picture closed.
    close_window(app);
    auto blob = app.global<backend::GlobalBlobManager>().manager->get_image(blob_id);
    // A failed lookup and a lookup that finds nothing both come back as `not_found`.
    if (!blob || !*blob) return base::fail(base::ErrorKind::not_found, "no such blob");
    kit::WindowOptions o;
    o.bounds = kit::Bounds{{40, 40}, {400, 300}};
    o.title = "picture";
    auto opened = app.open_window<PictureView>(o, [](kit::Window&, kit::App& a) {
      return a.new_entity<PictureView>([](kit::Context<PictureView>&) { return PictureView{}; });
    });
    if (!opened) return base::fail(base::ErrorKind::other, "cannot open the window");
    window = *opened;
    auto view = *opened->root(app);
    const auto& bytes = (*blob)->first;
    // The bytes are copied into a string because `blob` is a local that ends with this call, while
    // decoding may still be running.
    auto task = kit::decode_image(
        app, std::string(bytes.begin(), bytes.end()),
        [view](base::Result<kit::DecodedImageHandle> decoded, kit::App& app) {
          // A failed decode leaves the image null and the window black; the test then sees it as a
          // timeout.
          if (!decoded) return;
          app.update(view, [&](PictureView& v, kit::Context<PictureView>& cx) {
            v.image = *decoded;
            cx.notify();
          });
        });
    if (!task) return std::move(task).take_error();
    app.update(view, [&](PictureView& v, kit::Context<PictureView>&) {
      v.decoding = std::move(*task);
    });
    return {};
  }
  void close_window(kit::App& app) override {
    // Doing nothing when no window is open lets `show_fullscreen_image` call this unconditionally.
    if (!window) return;
    (void)window->update(app, [](kit::Window& w, kit::App&) { w.remove(); });
    window.reset();
  }
};

// Gives each test a blob store in its own temporary folder and puts `fullscreen` behind the global
// state, where the toggle action finds it.
class ImageCellGtk : public ulvane::testing::ClientGtkTest {
 protected:
  void SetUp() override {
    if (!set_up_client(server().url)) return;
    auto blobs = backend::BlobManager::open(dir / "blobs.sqlite");
    ASSERT_TRUE(blobs) << blobs.error();
    // `show_fullscreen_image` looks blobs up through this same global, so it must be set before a
    // picture is opened.
    app().set_global(
        backend::GlobalBlobManager{std::make_shared<backend::BlobManager>(std::move(*blobs))});
    toasts::init_global_toast_container(app());
    register_cells_editor_actions(app().actions());
    init_cells_editor_key_bindings(app());
    install(fullscreen);
  }
  // The picture window is closed while the app still exists, and the global state lets go of the
  // manager before the base class tears down.
  void TearDown() override {
    if (fullscreen->window) fullscreen->close_window(app());
    install(nullptr);
    GtkTest::TearDown();
  }
  static void install(std::shared_ptr<app::state::FullscreenImageWindowManager> manager) {
    EXPECT_TRUE(app::state::global_state().with(
        [&](app::state::GlobalState& s) { s.fullscreen_image_window_manager = manager; }));
  }

  ulvane::testing::TempDir dir;
  api::ApiClient other = *api::ApiClient::create(server().url);
  // Shared with the global state, but kept here under its concrete type so that the test can read
  // `window`.
  std::shared_ptr<TestFullscreenWindow> fullscreen = std::make_shared<TestFullscreenWindow>();
};

TEST_F(ImageCellGtk, APngPastedFromAnotherProgramIsPaintedInItsRowAndOpensFullScreen) {
  // A 160 × 100 magenta picture, pasted under a root.
  const auto png = dir / "magenta.png";
  {
    GdkPixbuf* magenta = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 160, 100);
    // The fill value is read as RGBA: red ff, green 00, blue ff, alpha ff.
    gdk_pixbuf_fill(magenta, 0xff00ffff);
    ASSERT_TRUE(gdk_pixbuf_save(magenta, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(magenta);
  }
  api::CellRecord root;
  root.id = Uuid::generate_v4();
  root.type = api::CellType::markdown();
  root.content = "pictures";
  ASSERT_TRUE(other.save_cell_records({root}));

  kit::WindowOptions o;
  o.bounds = kit::Bounds{{20, 20}, {700, 500}};
  o.title = "image cells";
  auto h = app().open_window<CellsEditor>(o, [&](kit::Window&, kit::App& a) {
    return a.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
      return CellsEditor::new_with_page({root.id}, std::nullopt, cx);
    });
  });
  ASSERT_TRUE(h.ok());
  auto editor = *h->root(app());
  (void)h->update(app(), [&](kit::Window& w, kit::App& a) {
    a.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      // The paste goes under the selected cell, so the root is selected before the key is sent.
      e.selection().select(PathIdentifier::root(root.id));
      cx.notify();
    });
    a.read(editor).focus_handle().focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_painted(*h));
  // xdotool's keys go to the window that has the X focus, so none is sent before this one is
  // active.
  ASSERT_TRUE(wait_for([&] { return app().window(h->id())->is_active(); }, "window active"));

  // X has no clipboard store: the owning program hands over the data on request. `-quiet` keeps
  // xclip in the foreground, so this pid stays the owner until it is killed below.
  GPid owner = spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                      png.string()});
  ASSERT_GT(owner, 0);
  // `spawn` returns before xclip has claimed the selection; a key sent at once could paste
  // nothing.
  ASSERT_TRUE(wait_for([&] { return platform().read_clipboard_image().has_value(); },
                       "xclip's PNG on the clipboard"));
  ASSERT_TRUE(xdotool({"key", "p"}));
  // The new cell's row, then its pixels from the pool.
  auto image_row = [&]() -> std::optional<PathIdentifier> {
    for (const auto& row : app().read(editor).rows().visible_rows())
      if (row.is_cell() && row.path.path.size() == 2) return row.path;
    return std::nullopt;
  };
  ASSERT_TRUE(wait_for([&] { return image_row().has_value(); }, "the pasted image cell"));
  auto magenta = [](Rgb p) { return near(p, {255, 0, 255}, 12); };
  GdkPixbuf* shot = nullptr;
  // Each try frees the previous screenshot before taking the next, so only the last one is left
  // for the checks below. The threshold is 160 * 100 * 9 / 10 = 14400 pixels, leaving room for
  // blended edges.
  ASSERT_TRUE(wait_for(
      [&] {
        if (shot) g_object_unref(shot);
        shot = screenshot(*h, "image-cell");
        return shot && count_pixels(shot, 0, 0, gdk_pixbuf_get_width(shot),
                                    gdk_pixbuf_get_height(shot), magenta) >= 160 * 100 * 9 / 10;
      },
      "the picture painted in its row"));
  // Painted at its own size, not stretched to the frame.
  EXPECT_LE(count_pixels(shot, 0, 0, gdk_pixbuf_get_width(shot), gdk_pixbuf_get_height(shot),
                         magenta),
            160 * 100 + 400);
  g_object_unref(shot);
  // The picture has been pasted and painted, so the clipboard's owner is no longer needed.
  kill(owner, SIGTERM);
  g_spawn_close_pid(owner);

  // The toggle opens the full-screen window with the picture, and closes it again.
  const auto picture_path = image_row();
  (void)h->update(app(), [&](kit::Window& w, kit::App& a) {
    a.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select(picture_path);
      cx.notify();
    });
    w.dispatch_action(ToggleFullscreenImage{});
  });
  ASSERT_TRUE(wait_for([&] { return fullscreen->window.has_value(); }, "the full-screen window"));
  // A copy of the handle, because closing empties `fullscreen->window` and the last check still
  // needs the id.
  auto picture = *fullscreen->window;
  ASSERT_TRUE(wait_for([&] { return app().read(*picture.root(app())).image != nullptr; },
                       "the full-screen picture decoded"));
  // The decoded image still has to reach a frame; a screenshot taken sooner could be all black.
  ASSERT_TRUE(wait_painted(picture));
  GdkPixbuf* full = screenshot(picture, "image-cell-fullscreen");
  ASSERT_TRUE(full);
  EXPECT_GE(count_pixels(full, 0, 0, gdk_pixbuf_get_width(full), gdk_pixbuf_get_height(full),
                         magenta),
            160 * 100 * 9 / 10);
  g_object_unref(full);

  (void)h->update(app(), [&](kit::Window& w, kit::App&) {
    w.dispatch_action(ToggleFullscreenImage{});
  });
  // Checked without waiting, since `close_window` empties the handle during the dispatch; the
  // window itself may leave the app later, so the next check polls.
  EXPECT_FALSE(fullscreen->window.has_value());
  EXPECT_TRUE(wait_for([&] { return app().window(picture.id()) == nullptr; },
                       "the full-screen window closed"));
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::gtk_test
