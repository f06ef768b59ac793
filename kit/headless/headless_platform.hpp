/*
 * Stands in for a display by storing what it is told: setters keep a value or count a call, and
 * getters give it back to tests. A frame is a request_frame, which raises a flag, followed by a
 * present, which stores the scene and lowers it; nothing is drawn or scheduled in between. Tests
 * play the user and the system by calling the stored callbacks, answering pending prompts and
 * using the platform's test controls.
 */
#pragma once
// A platform without a display: it records every window with its options and state, and
// lets tests drive input, answer prompts, move the pointer and set displays and clipboard.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/platform.hpp"

namespace kit {

class HeadlessPlatform;

class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(HeadlessPlatform& platform, WindowId id, WindowOptions options);
  ~HeadlessWindow() override = default;

  void set_callbacks(PlatformWindowCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
  }
  Bounds bounds() const override { return bounds_; }
  void set_bounds(Bounds b) override;
  // There is no frame to subtract, so content and bounds have the same size, decorated or not.
  Size content_size() const override { return bounds_.size; }
  void set_title(const std::string& t) override { title_ = t; }
  // Showing does not activate, whatever the options say; activate is a separate call and shows the
  // window as well.
  void show() override { visible_ = true; }
  void hide() override;
  bool is_visible() const override { return visible_; }
  void activate() override;
  bool is_active() const override { return active_; }
  void start_window_move() override { ++window_moves_; }
  void titlebar_double_click() override { ++titlebar_double_clicks_; }
  void set_background_transparent(bool t) override { transparent_ = t; }
  void set_cursor(CursorStyle c) override { cursor_ = c; }
  void request_frame() override { frame_requested_ = true; }
  // Lowers the flag, so frame_requested() afterwards tells whether another frame was asked for
  // since this one.
  void present(const Scene& scene) override {
    scene_ = scene;
    frame_requested_ = false;
  }
  float scale_factor() const override { return 1; }
  void prompt(PromptRequest request, std::function<void(std::optional<size_t>)> answer) override;
  void close() override;

  WindowId id() const { return id_; }
  const WindowOptions& options() const { return options_; }
  const std::string& title() const { return title_; }
  bool transparent() const { return transparent_; }
  bool closed() const { return closed_; }
  bool frame_requested() const { return frame_requested_; }
  CursorStyle cursor() const { return cursor_; }
  int window_moves() const { return window_moves_; }
  int titlebar_double_clicks() const { return titlebar_double_clicks_; }
  const Scene& scene() const { return scene_; }
  // The stored set itself and not a copy, so a test can call an entry as a real platform would on
  // an event.
  PlatformWindowCallbacks& callbacks() { return callbacks_; }

  // An entry stays until it is taken out or the window closes, and close answers those left with
  // nullopt. A test that answers one should therefore also remove it, or close answers it again.
  struct PendingPrompt {
    PromptRequest request;
    std::function<void(std::optional<size_t>)> answer;
  };
  std::vector<PendingPrompt>& prompts() { return prompts_; }
  // Changes this window alone; HeadlessPlatform::make_active is the call that also deactivates the
  // others.
  void set_active_flag(bool a);

 private:
  // Used after construction by activate, to reach the other windows, so the platform must still
  // exist then.
  HeadlessPlatform& platform_;
  WindowId id_;
  WindowOptions options_;
  PlatformWindowCallbacks callbacks_;
  Bounds bounds_;
  std::string title_;
  // closed_ goes from false to true once and is never reset.
  bool visible_ = false, active_ = false, transparent_ = false, closed_ = false;
  bool frame_requested_ = false;
  int window_moves_ = 0, titlebar_double_clicks_ = 0;
  CursorStyle cursor_ = CursorStyle::Arrow;
  Scene scene_;
  std::vector<PendingPrompt> prompts_;
};

class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform();
  ~HeadlessPlatform() override;

  // The same clock as clock(), under its own type, so that tests can use what only VirtualClock
  // offers.
  VirtualClock& virtual_clock() { return clock_; }
  Clock& clock() override { return clock_; }
  TextSystem& text_system() override { return text_; }
  std::unique_ptr<PlatformWindow> open_window(WindowId id, const WindowOptions& options) override;
  std::vector<Display> displays() const override { return displays_; }
  Point pointer_position() const override { return pointer_; }
  std::optional<std::string> read_clipboard_text() const override { return clipboard_text_; }
  // The clipboard holds text or an image, not both: writing one drops the other, so reading the
  // other kind then gives nothing.
  void write_clipboard_text(const std::string& t) override {
    clipboard_text_ = t;
    clipboard_image_.reset();
  }
  // The pair is the MIME type first, then the bytes.
  std::optional<std::pair<std::string, std::string>> read_clipboard_image() const override {
    return clipboard_image_;
  }
  void write_clipboard_image(const std::string& mime, const std::string& bytes) override {
    clipboard_image_ = {mime, bytes};
    clipboard_text_.reset();
  }
  // Only noted, in order and with repeats; nothing is opened.
  void open_url(const std::string& url) override { opened_urls_.push_back(url); }
  void activate(bool) override { app_active_ = true; }
  void hide_application() override;
  void set_menus(std::vector<PlatformMenu> menus) override { menus_ = std::move(menus); }
  void on_menu_action(std::function<void(const std::string&)> h) override {
    menu_action_ = std::move(h);
  }
  void on_reopen(std::function<void()> h) override { reopen_ = std::move(h); }
  // Raises a flag for tests to read; the process and the windows carry on.
  void quit() override { quit_requested_ = true; }
  void set_main_waker(ForegroundExecutor&) override {}

  // ---- test controls
  void set_displays(std::vector<Display> displays) { displays_ = std::move(displays); }
  void set_pointer_position(Point p) { pointer_ = p; }
  // Finds closed windows too, while open_windows leaves them out; an unknown id gives null. The
  // platform owns the record, so the pointer must not be deleted.
  HeadlessWindow* window(WindowId id);
  std::vector<HeadlessWindow*> open_windows();
  const std::vector<PlatformMenu>& menus() const { return menus_; }
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  bool quit_requested() const { return quit_requested_; }
  // The name goes straight to the handler without a look at menus_, so one that is in no menu is
  // passed on as well. Without a handler nothing happens.
  void choose_menu_action(const std::string& name) {
    if (menu_action_) menu_action_(name);
  }
  void reopen() {
    if (reopen_) reopen_();
  }
  // The window that the user activates; the previously active one is deactivated.
  void make_active(HeadlessWindow* window);

 private:
  VirtualClock clock_;
  FixedWidthTextSystem text_;
  std::vector<Display> displays_;
  Point pointer_;
  std::optional<std::string> clipboard_text_;
  std::optional<std::pair<std::string, std::string>> clipboard_image_;
  std::vector<std::string> opened_urls_;
  std::vector<PlatformMenu> menus_;
  std::function<void(const std::string&)> menu_action_;
  std::function<void()> reopen_;
  bool app_active_ = false;
  bool quit_requested_ = false;
  // Records outlive the windows, so tests can look at a closed one.
  std::map<WindowId, std::shared_ptr<HeadlessWindow>> windows_;
};

}  // namespace kit
