// The full-screen toggle of image cells, with a recording window manager.

#include <gtest/gtest.h>

#include "src/app/state/global_state.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

// Stands in for the real window: it logs calls in order, and `open` follows them so the next
// toggle sees the right state.
struct RecordedFullscreen : app::state::FullscreenImageWindowManager {
  bool open = false;
  std::vector<std::string> calls;
  bool is_open() const override { return open; }
  base::Result<void> show_fullscreen_image(const Uuid& blob_id, kit::Window*, kit::App&) override {
    // Fails if the editor calls the manager while still holding the global-state lock, as it would
    // from inside `with`.
    EXPECT_FALSE(app::state::global_state().held_by_current_thread());
    calls.push_back("show " + blob_id.to_string());
    open = true;
    return {};
  }
  void close_window(kit::App&) override {
    calls.push_back("close");
    open = false;
  }
};

class FullscreenImageTest : public EditorTest {
 protected:
  FullscreenImageTest() { install(window); }
  // The global state outlives the test, so the recorder is taken out again before the next one.
  ~FullscreenImageTest() override { install(nullptr); }
  static void install(std::shared_ptr<app::state::FullscreenImageWindowManager> manager) {
    EXPECT_TRUE(app::state::global_state().with(
        [&](app::state::GlobalState& s) { s.fullscreen_image_window_manager = manager; }));
  }
  // Dispatches the action itself, so no key binding is involved, then lets queued work finish
  // before the calls are checked.
  void toggle_on(const Uuid& id) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
      e.selection().select(PathIdentifier::root(id));
    });
    (void)win.update(
        t.app(), [&](kit::Window& w, kit::App&) { w.dispatch_action(ToggleFullscreenImage{}); });
    t.run_until_parked();
  }
  std::shared_ptr<RecordedFullscreen> window = std::make_shared<RecordedFullscreen>();
};

TEST_F(FullscreenImageTest, TogglesTheSelectedPicture) {
  const Uuid blob = Uuid::generate_v4();
  // An image cell's content is the id of its blob as text, which is why "no id" below cannot be
  // shown.
  Uuid image = put(blob.to_string(), std::nullopt, api::CellType::image());
  Uuid ref = put("", std::nullopt, api::CellType::ref(), image);
  Uuid text = put("text");
  Uuid bad = put("no id", std::nullopt, api::CellType::image());
  open({image, ref, text, bad});

  toggle_on(text);  // not a picture: nothing
  toggle_on(bad);   // not a blob id: nothing
  EXPECT_TRUE(window->calls.empty());
  toggle_on(ref);   // a reference shows its target's picture
  toggle_on(text);  // an open window closes, whatever is selected
  toggle_on(image);
  // The second toggle on the text cell logs "close" because the reference had opened the window;
  // the first, with nothing open, logged nothing. Closing resets `open`, so the image then shows
  // again.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"show " + blob.to_string(), "close",
                                                     "show " + blob.to_string()}));
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
