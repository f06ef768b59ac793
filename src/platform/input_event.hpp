#pragma once
// What the system-wide input listener reports: mouse buttons and pointer motion, in global
// coordinates with the origin at the top-left corner of the primary monitor.

#include <chrono>
#include <optional>

namespace ulvane::platform {

enum class InputEventKind { ButtonDown, ButtonUp, PointerMoved };
enum class MouseButton { Left, Right };

struct InputEvent {
  InputEventKind kind = InputEventKind::PointerMoved;
  std::optional<MouseButton> button;  // set for ButtonDown and ButtonUp only
  double x = 0;
  double y = 0;
  std::chrono::system_clock::time_point time;
};

}  // namespace ulvane::platform
