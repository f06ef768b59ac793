#pragma once
// The windowed backend: GTK 3 on X11 for windows, input, the input method and the clipboard;
// Cairo and Pango paint the scene and shape text. This header includes none of them, so the
// application can hold a GtkPlatform without seeing a system UI header.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/platform.hpp"
#include "kit/result.hpp"

namespace kit {

class App;

// The program's own pictures (icons) by relative path, as bytes; none for a path it does not
// have. Image and svg elements whose source it has draw from it instead of a file.
using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;

class GtkPlatform final : public Platform {
 public:
  // Opens the default display (DISPLAY); fails when none can be opened.
  static Result<std::unique_ptr<GtkPlatform>> create();
  ~GtkPlatform() override;

  // Puts the App's ticks on the GLib main loop: posted work, timers and background results run
  // there. `run` attaches and runs the loop until `quit`.
  void attach(App& app);
  void run(App& app);
  // Takes the App's ticks off the loop (before the App goes away).
  void detach();
  // One turn of the GLib loop (tests drive the loop themselves while they wait for a state).
  bool iterate(bool may_block);

  // Whether a compositing manager runs, so transparent windows really show what is behind.
  bool compositing() const;
  // The X11 window of a platform window (for tools that drive windows from outside).
  static unsigned long x11_window(const PlatformWindow& window);
  unsigned long x11_window(WindowId id) const;
  // Frames painted on screen so far, so tests can wait for a paint.
  uint64_t painted_frames(WindowId id) const;
  // What the window's last paint covered and how many primitives it drew: a frame repaints
  // only the area that changed.
  size_t last_paint_primitives(WindowId id) const;
  Bounds last_paint_area(WindowId id) const;
  // Images decoded so far; painting a cached image again decodes nothing.
  uint64_t image_loads() const;
  // Where pictures named by a relative path come from, set once at start-up before windows
  // paint; pictures cached from an earlier source are dropped.
  void set_asset_source(AssetSource source);

  // The clipboard's owner changed (another program or this one copied): a count of changes
  // since start, and a hook called on each.
  uint64_t clipboard_change_count() const;
  void on_clipboard_change(std::function<void()> handler);

  Clock& clock() override;
  TextSystem& text_system() override;
  std::unique_ptr<PlatformWindow> open_window(WindowId id, const WindowOptions& options) override;
  std::vector<Display> displays() const override;
  Point pointer_position() const override;
  std::optional<std::string> read_clipboard_text() const override;
  void write_clipboard_text(const std::string& text) override;
  std::optional<std::pair<std::string, std::string>> read_clipboard_image() const override;
  void write_clipboard_image(const std::string& mime, const std::string& bytes) override;
  void open_url(const std::string& url) override;
  void activate(bool ignoring_other_apps) override;
  void hide_application() override;
  void set_menus(std::vector<PlatformMenu> menus) override;
  void on_menu_action(std::function<void(const std::string&)> handler) override;
  void on_reopen(std::function<void()> handler) override;
  void quit() override;
  void set_main_waker(ForegroundExecutor& executor) override;

  struct Impl;

 private:
  GtkPlatform();
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit
