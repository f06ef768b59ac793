/*
 * Looks up a window's optional controls by runtime cast.
 */
#include "kit/window_controls.hpp"

namespace kit {

// Casts across sibling bases; the result dies with the window.
WindowControls* window_controls(Window& window) {
  return dynamic_cast<WindowControls*>(&window.platform_window());
}

}  // namespace kit
