#pragma once
// What the UI layer needs from the system. Two implementations: headless (tests) and the
// windowed backend. Nothing outside the backend folders includes a system UI header.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/executor.hpp"
#include "kit/input.hpp"
#include "kit/scene.hpp"
#include "kit/text_system.hpp"

namespace kit {

using WindowId = uint64_t;

enum class WindowKind {
  Normal,         // movable, resizable, decorated
  FloatingPanel,  // utility panel above normal windows, on every workspace
  PopUp,          // undecorated, above everything
};

struct Display {
  uint64_t id = 0;
  Bounds bounds;  // global coordinates, origin at the primary display's top-left
  bool operator==(const Display&) const = default;
};

struct WindowOptions {
  WindowKind kind = WindowKind::Normal;
  std::optional<Bounds> bounds;  // global coordinates; none: the platform chooses
  std::optional<uint64_t> display_id;
  std::string title;
  bool focusable = true;
  bool transparent = false;
  bool show = true;
  bool activate_on_show = true;  // false: show without activation
  bool resizable = true;
  bool movable = true;
  // Stays above ordinary windows and floating panels, as a window above every other of the
  // program must.
  bool keep_above = false;
  // A dialog of this window of the program: the window manager keeps it above that window, in
  // front of it, for as long as both are open.
  std::optional<WindowId> parent;
  std::optional<Size> min_size;
};

enum class PromptLevel { Info, Warning, Critical };

struct PromptRequest {
  PromptLevel level = PromptLevel::Info;
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;
};

// The focused text component as the platform's input method sees it (the protocol of
// InputHandler, in byte offsets); each call runs as an update of the App.
class PlatformInputMethod {
 public:
  virtual ~PlatformInputMethod() = default;
  virtual std::optional<SelectedRange> selected_text_range() = 0;
  virtual std::optional<TextRange> marked_text_range() = 0;
  virtual std::optional<std::string> text_for_range(TextRange range) = 0;
  virtual void replace_text_in_range(std::optional<TextRange> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view text,
                                              std::optional<TextRange> selected) = 0;
  virtual void unmark_text() = 0;
  virtual std::optional<Bounds> bounds_for_range(TextRange range) = 0;
  virtual std::optional<SurroundingText> surrounding_text() = 0;
};

// Callbacks a platform window reports through; the App installs them. A key the input
// callback reports unhandled goes to the platform's input method, which commits text
// through `text_input` or composes through `input_method`.
struct PlatformWindowCallbacks {
  std::function<bool(const PlatformInput&)> input;    // returns whether it was handled
  std::function<void(std::string_view)> text_input;   // committed text (IME or plain typing)
  std::function<void(std::string_view)> marked_text;  // input method composition; empty ends it
  // The focused text component, or null when none has the focus.
  std::function<PlatformInputMethod*()> input_method;
  std::function<bool()> should_close;  // false refuses the close
  std::function<void()> closed;        // the platform window is gone
  std::function<void(bool)> active_changed;
  std::function<void(bool, Point, Modifiers)> hover_changed;  // entered/exited
  std::function<void(Size)> resized;
  std::function<void()> moved;
  std::function<void()> frame;  // the platform wants a new frame drawn
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual void set_callbacks(PlatformWindowCallbacks callbacks) = 0;
  virtual Bounds bounds() const = 0;
  virtual void set_bounds(Bounds bounds) = 0;
  virtual Size content_size() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual void activate() = 0;
  virtual bool is_active() const = 0;
  // A window drawing its own title bar: the pointer, pressed there, moves the window until it
  // is released; a double click does what the desktop does on a title bar's double click.
  virtual void start_window_move() = 0;
  virtual void titlebar_double_click() = 0;
  virtual void set_background_transparent(bool transparent) = 0;
  virtual void set_cursor(CursorStyle cursor) = 0;
  virtual void request_frame() = 0;
  virtual void present(const Scene& scene) = 0;
  virtual float scale_factor() const = 0;
  // The answer is the pressed button's index, or none when the prompt closed unanswered.
  virtual void prompt(PromptRequest request, std::function<void(std::optional<size_t>)> answer) = 0;
  virtual void close() = 0;
};

struct PlatformMenuItem {
  std::string label;
  std::string action_name;  // empty for a separator
  std::string keystroke;    // shown shortcut, empty when none
};

struct PlatformMenu {
  std::string name;
  std::vector<PlatformMenuItem> items;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Clock& clock() = 0;
  virtual TextSystem& text_system() = 0;
  virtual std::unique_ptr<PlatformWindow> open_window(WindowId id,
                                                      const WindowOptions& options) = 0;
  // Primary display first.
  virtual std::vector<Display> displays() const = 0;
  virtual Point pointer_position() const = 0;
  virtual std::optional<std::string> read_clipboard_text() const = 0;
  virtual void write_clipboard_text(const std::string& text) = 0;
  // Image bytes with their MIME type ("image/png").
  virtual std::optional<std::pair<std::string, std::string>> read_clipboard_image() const = 0;
  virtual void write_clipboard_image(const std::string& mime, const std::string& bytes) = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void activate(bool ignoring_other_apps) = 0;
  virtual void hide_application() = 0;
  virtual void set_menus(std::vector<PlatformMenu> menus) = 0;
  // Menu items the platform shows report their chosen action by name.
  virtual void on_menu_action(std::function<void(const std::string&)> handler) = 0;
  virtual void on_reopen(std::function<void()> handler) = 0;
  virtual void quit() = 0;
  // Hooked so work posted from other threads wakes the main loop.
  virtual void set_main_waker(ForegroundExecutor& executor) = 0;
};

}  // namespace kit
