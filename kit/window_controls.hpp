#pragma once
// What a window that draws its own frame asks of the platform: no frame from the window
// manager, the window buttons (minimise, maximise) and resizing from its edges. A platform
// window that can do this implements the interface next to PlatformWindow.
#include "kit/window.hpp"

namespace kit {

// The edge or corner of a window that a resize drags.
enum class ResizeEdge { Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // False: the window manager draws no title bar or frame around the window.
  virtual void set_decorated(bool decorated) = 0;
  virtual bool decorated() const = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  // The pointer, pressed on that edge, resizes the window until it is released.
  virtual void start_window_resize(ResizeEdge edge) = 0;
};

// The window's controls, or null when its platform window has none.
WindowControls* window_controls(Window& window);

}  // namespace kit
