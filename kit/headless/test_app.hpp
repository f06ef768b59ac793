#pragma once
// Drives an App on the headless platform: opens windows, draws frames, sends input, moves
// virtual time, and queries the element tree of a window's last frame.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/app.hpp"
#include "kit/headless/headless_platform.hpp"
#include "kit/window.hpp"

namespace kit {

class ElementQuery {
 public:
  explicit ElementQuery(const Frame& frame) : frame_(frame) {}
  const Node* by_id(std::string_view id) const;
  // The first text element whose text equals `text`.
  const Node* by_text(std::string_view text) const;
  bool has_text(std::string_view text) const { return by_text(text) != nullptr; }
  std::vector<const Node*> by_key_context(std::string_view identifier) const;
  std::vector<std::string> texts() const;
  // Every node of the frame, depth first.
  std::vector<const Node*> all() const;

 private:
  const Frame& frame_;
};

class TestApp {
 public:
  TestApp();
  ~TestApp();

  App& app() { return *app_; }
  HeadlessPlatform& platform() { return platform_; }

  template <typename V, typename F>
  WindowHandle<V> open_window(F&& build, WindowOptions options = default_options()) {
    auto h = app_->open_window<V>(std::move(options), std::forward<F>(build));
    if (!h) std::abort();
    run_until_parked();
    draw(*h);
    return *h;
  }
  static WindowOptions default_options() {
    WindowOptions o;
    o.bounds = Bounds{{100, 100}, {800, 600}};
    return o;
  }
  Window& window(AnyWindowHandle h);
  HeadlessWindow& platform_window(AnyWindowHandle h) { return *platform_.window(h.id()); }

  void draw(AnyWindowHandle h);
  void draw_if_dirty(AnyWindowHandle h);
  // Runs what is ready; by default it also waits for the background pool's jobs and runs
  // what they hand back.
  void run_until_parked();
  // Off: background jobs run on at their own pace, as in the program, and their results are
  // taken when they have arrived (for tests of what the user can do while a job is slow).
  void join_background(bool join) { join_background_ = join; }
  // Moves virtual time forward, running every timer that falls due on the way.
  void advance(Duration d);

  // Keystrokes as key maps write them, separated by spaces: "y a v c", "cmd-shift-w". Keys
  // the window leaves unhandled are typed through the platform's input method.
  void simulate_keystrokes(AnyWindowHandle h, std::string_view keys);
  void simulate_text(AnyWindowHandle h, std::string_view text);
  void simulate_mouse_down(AnyWindowHandle h, Point p, MouseButton b = MouseButton::Left,
                           Modifiers m = {}, int clicks = 1);
  void simulate_mouse_up(AnyWindowHandle h, Point p, MouseButton b = MouseButton::Left,
                         Modifiers m = {}, int clicks = 1);
  void simulate_click(AnyWindowHandle h, Point p, MouseButton b = MouseButton::Left,
                      Modifiers m = {}, int clicks = 1);
  void simulate_mouse_move(AnyWindowHandle h, Point p,
                           std::optional<MouseButton> pressed = std::nullopt, Modifiers m = {});
  // Press at `from`, move in steps to `to` and release there.
  void simulate_drag(AnyWindowHandle h, Point from, Point to);
  void simulate_modifiers(AnyWindowHandle h, Modifiers m);
  void simulate_scroll(AnyWindowHandle h, Point p, float dy);
  void simulate_hover(AnyWindowHandle h, bool entered, Point p = {}, Modifiers m = {});
  // The user asks to close the window; returns whether it closed.
  bool simulate_close_request(AnyWindowHandle h);
  void activate(AnyWindowHandle h);

  std::vector<PromptRequest> prompts(AnyWindowHandle h);
  void answer_prompt(AnyWindowHandle h, size_t button);
  void dismiss_prompt(AnyWindowHandle h);

  ElementQuery query(AnyWindowHandle h) { return ElementQuery(window(h).last_frame()); }
  // Centre of the element with this id in the last frame (aborts when missing).
  Point center_of(AnyWindowHandle h, std::string_view id);

 private:
  bool input(AnyWindowHandle h, const PlatformInput& in);
  // What a platform does with a key the window left unhandled: its input method extends the
  // composition while one is in progress, else commits the key's text.
  void type_unhandled(AnyWindowHandle h, const Keystroke& ks);
  HeadlessPlatform platform_;
  std::unique_ptr<App> app_;
  bool join_background_ = true;
};

}  // namespace kit
