/*
 * Drives kit's own prompt window with real X input sent through xdotool and checks the answer that
 * reaches the asking code. The Prompt fixture opens a parent window whose view counts clicks, and
 * ask() opens a prompt on it, stores the future's continuation and waits for focus. Keys and
 * clicks must come after that wait, as keys go to whichever window has the focus.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

struct Clicked {
  // Shared with the mouse handler, which holds its own pointer, so the count carries on when
  // render builds new elements.
  std::shared_ptr<int> clicks = std::make_shared<int>(0);
  Element render(Window&, Context<Clicked>&) {
    return div()
        .size_full()
        .bg(rgb(0x336699))
        .on_mouse_down(MouseButton::Left,
                       [c = clicks](const MouseDownEvent&, Window&, App&) { ++*c; });
  }
};

const Rgb kAccent{0x2f, 0x6f, 0xde};

class Prompt : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be noticed here
    // before a window is opened.
    if (IsSkipped()) return;
    WindowOptions o;
    o.title = "parent";
    o.bounds = Bounds{{100, 100}, {420, 320}};
    auto h = app().open_window<Clicked>(o, [](Window&, App& a) {
      return a.new_entity<Clicked>([](Context<Clicked>&) { return Clicked{}; });
    });
    ASSERT_TRUE(h.ok());
    parent_ = *h;
    ASSERT_TRUE(wait_painted(parent_));
  }
  // Asks, and waits until the prompt window has the focus.
  GtkWindow* ask(const char* message, std::vector<std::string> buttons) {
    // Cleared for each prompt: a test may ask twice, and a leftover true would end the next wait
    // at once.
    answered_ = false;
    auto future = parent_.update(app(), [&](Window& w, App&) {
      return w.prompt(PromptLevel::Warning, message, "The cell has 3 children.", buttons);
    });
    EXPECT_TRUE(future.ok());
    // Kept in a member because the answer arrives after ask() has returned.
    task_ = future->then([this](std::optional<size_t> v) {
      answered_ = true;
      answer_ = v;
    });
    // Set again at each poll and still null if no window with that title turned up, which is why
    // callers assert on the result.
    GtkWindow* prompt = nullptr;
    wait_for(
        [&] {
          prompt = toplevel_titled(message);
          return prompt && gtk_window_is_active(prompt);
        },
        "prompt focused");
    return prompt;
  }
  GdkPixbuf* shot(GtkWindow* prompt, const std::string& name) {
    return screenshot(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(prompt))), name);
  }
  WindowHandle<Clicked> parent_;
  Task task_;
  // Separate from answer_, since an empty answer is also a valid outcome: it is what Escape or a
  // closing parent gives.
  bool answered_ = false;
  std::optional<size_t> answer_;
};

TEST_F(Prompt, IsDrawnByKitAndAnswersTheButtonChosenByKeysOrClick) {
  GtkWindow* prompt = ask("Delete the cell?", {"Delete", "Cancel"});
  ASSERT_TRUE(prompt);
  GdkPixbuf* image = nullptr;
  ASSERT_TRUE(wait_for(
      [&] {
        // Each poll replaces the previous picture. The one that passed is kept for the search
        // below and released after it.
        if (image) g_object_unref(image);
        image = shot(prompt, "prompt");
        int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
        int dark = count_pixels(image, 0, 0, w, h, [](Rgb p) { return p.r + p.g + p.b < 150; });
        int accent = count_pixels(image, 0, 0, w, h, [](Rgb p) { return near(p, kAccent); });
        return dark > 100 && accent > 500;
      },
      "message, detail and the default button painted"));
  // Where the highlighted first button is on screen.
  int bx = -1, by = -1;
  // Both loops stop once bx is set, so this finds the leftmost accent pixel of the topmost row
  // that has one.
  for (int y = 0; y < gdk_pixbuf_get_height(image) && bx < 0; ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(image) && bx < 0; ++x)
      if (near(pixel(image, x, y), kAccent)) bx = x, by = y;
  g_object_unref(image);
  // Window origin in root coordinates; adding bx and by turns the image position into a screen
  // position for xdotool.
  int px = 0, py = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(prompt)), &px, &py);

  // The prompt is modal: a click on its parent does not reach the parent's view.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "110", "110", "click", "1"}));
  // The first button starts out highlighted, so Right moves to "Cancel" and Return chooses index
  // 1.
  ASSERT_TRUE(xdotool({"key", "Right", "Return"}));
  ASSERT_TRUE(wait_for([&] { return answered_; }, "answered by keys"));
  EXPECT_EQ(answer_, std::optional<size_t>(1));
  EXPECT_EQ(*app().read(*parent_.root(app())).clicks, 0);
  ASSERT_TRUE(wait_for([] { return !toplevel_titled("Delete the cell?"); }, "prompt gone"));
  // The keys go back to the window that asked.
  ASSERT_TRUE(
      wait_for([&] { return app().window(parent_.id())->is_active(); }, "parent active again"));

  prompt = ask("Delete it now?", {"Delete", "Cancel"});
  ASSERT_TRUE(prompt);
  // Ten pixels in from the accent corner found in the first prompt. This relies on the second
  // prompt, with the same buttons, appearing in the same place.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(px + bx + 10),
                       std::to_string(py + by + 10), "click", "1"}));
  ASSERT_TRUE(wait_for([&] { return answered_; }, "answered by a click"));
  EXPECT_EQ(answer_, std::optional<size_t>(0));
}

TEST_F(Prompt, EndsUnansweredOnEscapeOrWhenItsWindowCloses) {
  ASSERT_TRUE(ask("Escape me", {"OK"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_for([&] { return answered_; }, "escaped"));
  EXPECT_EQ(answer_, std::nullopt);

  ASSERT_TRUE(ask("Orphan", {"OK"}));
  (void)parent_.update(app(), [](Window& w, App&) { w.remove(); });
  ASSERT_TRUE(wait_for([&] { return answered_; }, "parent closed"));
  EXPECT_EQ(answer_, std::nullopt);
  // Checked without a wait: the prompt window must already be gone when the answer is delivered.
  EXPECT_FALSE(toplevel_titled("Orphan"));
}

}  // namespace
}  // namespace kit::gtk_test
