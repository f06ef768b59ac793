#pragma once
// The window controls of a headless window, recorded for tests: whether the window asked for
// a frame, its minimised and maximised state and the edges resizes were started from.
#include <vector>

#include "kit/headless/headless_platform.hpp"
#include "kit/window_controls.hpp"

namespace kit {

struct HeadlessControls {
  bool decorated = true;
  bool minimized = false;
  bool maximized = false;
  std::vector<ResizeEdge> resizes;  // in order
};

// The record of a window of the platform, kept as long as the platform keeps the window's.
HeadlessControls& headless_controls(HeadlessWindow& window);

}  // namespace kit
