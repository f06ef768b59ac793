#pragma once
// Input events as the platform delivers them to a window, and as listeners receive them.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kit/geometry.hpp"
#include "kit/keystroke.hpp"

namespace kit {

enum class MouseButton { Left, Right, Middle };
enum class DispatchPhase { Capture, Bubble };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;  // window coordinates
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
};

struct ScrollWheelEvent {
  Point position;
  Point delta;  // pixels; positive y scrolls the content up
  Modifiers modifiers;
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
};

struct KeyUpEvent {
  Keystroke keystroke;
};

struct ModifiersChangedEvent {
  Modifiers modifiers;
};

// The pointer over a window while a drag is carried; `bounds` is the listening element's.
struct DragMoveEvent {
  Point position;
  Bounds bounds;
};

// A range of a text input's UTF-8 bytes.
struct TextRange {
  size_t start = 0, end = 0;
  bool operator==(const TextRange&) const = default;
  bool empty() const { return start == end; }
  size_t length() const { return end - start; }
};

struct SelectedRange {
  TextRange range;
  bool reversed = false;  // the caret is at the start
  bool operator==(const SelectedRange&) const = default;
};

// The text around the caret, for input methods that read context before composing.
struct SurroundingText {
  std::string text;
  size_t caret = 0;  // byte offset in `text`
};

// A mouse exit carries no position; the window remembers the last one.
struct MouseExitEvent {};

using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent,
                                   KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, MouseExitEvent>;

}  // namespace kit
