#pragma once
// Tests of the windowed backend: an Xvfb of their own, the GTK platform on it, and ways to
// wait for a state of the real loop, drive it from outside and read pixels back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/app.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/window.hpp"

namespace kit::gtk_test {

// Why no X server could be started, or empty when one runs.
const std::string& x_unavailable();
// The window manager the tests run under ("openbox", with xcompmgr), or empty on a bare server.
// Screenshots of a managed run go to a folder of that name among the artifacts.
const std::string& window_manager();

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  GtkPlatform& platform() { return *platform_; }
  App& app() { return *app_; }
  // Runs the GLib loop until `done` holds; fails the test naming `what` if it never does.
  bool wait_for(const std::function<bool()>& done, const std::string& what);
  // Waits until the window is on screen with a frame painted after this call.
  bool wait_painted(AnyWindowHandle window);
  // Runs a program to its end while the loop keeps serving (the clipboard needs that); its
  // standard output, or none when it failed.
  std::optional<std::string> run_program(std::vector<std::string> argv,
                                         const std::string& input = {});
  // Starts a program that keeps running (a clipboard owner); its pid, or 0. With `stdin_fd`
  // its standard input is a pipe the caller writes and closes.
  GPid spawn(std::vector<std::string> argv, int* stdin_fd = nullptr);
  bool xdotool(std::vector<std::string> args);
  // What the screen shows over the window (root window pixels), saved as an artifact.
  GdkPixbuf* screenshot(AnyWindowHandle window, const std::string& name);
  GdkPixbuf* screenshot(unsigned long x11_window, const std::string& name);

  static GtkPlatform* platform_;
  std::unique_ptr<App> app_;
};

// The smallest text component: committed text appends, the caret stays at the end.
struct Typed : InputHandler {
  std::string text;
  std::optional<SelectedRange> selected_text_range(Window&, App&) override {
    return SelectedRange{{text.size(), text.size()}};
  }
  std::optional<TextRange> marked_text_range(Window&, App&) override { return std::nullopt; }
  std::string text_for_range(TextRange r, Window&, App&) override {
    return text.substr(std::min(r.start, text.size()), r.length());
  }
  void replace_text_in_range(std::optional<TextRange>, std::string_view t, Window&, App&) override {
    text += t;
  }
  void replace_and_mark_text_in_range(std::optional<TextRange>, std::string_view,
                                      std::optional<TextRange>, Window&, App&) override {}
  void unmark_text(Window&, App&) override {}
  std::optional<Bounds> bounds_for_range(TextRange, Window&, App&) override {
    return Bounds{{10, 10}, {1, 20}};
  }
};

struct Rgb {
  int r, g, b;
};
Rgb pixel(GdkPixbuf* pixbuf, int x, int y);
bool near(Rgb a, Rgb b, int tolerance = 8);
// The colour the screen shows at a point of the root window.
Rgb screen_pixel(int x, int y);
// Fills an X window straight through Xlib, past GTK: what its painter does not cover again
// keeps this colour.
void fill_behind_gtk(unsigned long x11_window, Rgb colour);
// This process's toplevel GTK window with the title, or null.
GtkWindow* toplevel_titled(const char* title);
// Asks for the window to close as its close button would: through the window manager
// (_NET_CLOSE_WINDOW) when one runs, else with the WM_DELETE_WINDOW message a manager sends.
void request_close(unsigned long x11_window);
// The window manager's frame around a window (_NET_FRAME_EXTENTS: left, right, top, bottom),
// or none when no manager framed it.
std::optional<std::array<long, 4>> frame_extents(unsigned long x11_window);
// The window's content on screen as X knows it: x, y, width and height; none for no window.
std::optional<std::array<int, 4>> placement(unsigned long x11_window);
// A rectangle of what the window holds itself, read from the window and not from the screen:
// under a compositor that is its own picture also where other windows cover it.
GdkPixbuf* own_pixels(unsigned long x11_window, int x, int y, int w, int h);
// Whether the window tells a window manager it takes key input (WM_HINTS input).
bool accepts_input(unsigned long x11_window);
// Pixels in a rectangle matching a predicate.
int count_pixels(GdkPixbuf* pixbuf, int x, int y, int w, int h,
                 const std::function<bool(Rgb)>& match);

}  // namespace kit::gtk_test
