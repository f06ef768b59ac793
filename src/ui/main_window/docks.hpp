#pragma once
// The two docks beside the page: the left one with the explorer and the reference pane on two
// tabs, the right one with the focus panel. Each has a width the user drags with a handle on
// its inner edge (the body row of the main window follows the drag) and restores with a double
// click on it.

#include <cstdint>
#include <optional>
#include <utility>

#include "kit/app.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::main_window {

class MainWindow;

enum class LeftDockTab : std::uint8_t { Explorer = 0, Reference = 1 };

// What a resize drag of each dock carries.
struct LeftDockResize {};
struct RightDockResize {};

struct DockLimits {
  float initial;
  float min;
  float max;
  // The width for a pointer at `distance` px from the dock's outer edge: whole pixels, inside
  // the limits.
  float clamp(float distance) const;
};
inline constexpr DockLimits kLeftDockLimits{240, 150, 500};
inline constexpr DockLimits kRightDockLimits{350, 200, 700};

// What both docks keep: their width, and the width their content keeps during a drag.
class DockState {
 public:
  float width() const { return width_; }
  bool is_resizing() const { return is_resizing_; }
  const std::optional<float>& drag_start_width() const { return drag_start_width_; }

  void set_width(float width) { width_ = width; }
  void start_resize() {
    if (is_resizing_) return;
    drag_start_width_ = width_;
    is_resizing_ = true;
  }
  // True when there was a resize to end.
  bool end_resize() {
    drag_start_width_.reset();
    return std::exchange(is_resizing_, false);
  }

 protected:
  DockState(kit::WeakEntity<MainWindow> main_window, float width)
      : main_window_(std::move(main_window)), width_(width) {}

  kit::WeakEntity<MainWindow> main_window_;
  kit::Subscription main_window_observation_;
  bool observing_ = false;

 private:
  float width_;
  std::optional<float> drag_start_width_;
  bool is_resizing_ = false;
};

class LeftDockPane : public DockState {
 public:
  explicit LeftDockPane(kit::WeakEntity<MainWindow> main_window)
      : DockState(std::move(main_window), kLeftDockLimits.initial) {}
  kit::Element render(kit::Window& window, kit::Context<LeftDockPane>& cx);
};

class RightDockPane : public DockState {
 public:
  explicit RightDockPane(kit::WeakEntity<MainWindow> main_window)
      : DockState(std::move(main_window), kRightDockLimits.initial) {}
  kit::Element render(kit::Window& window, kit::Context<RightDockPane>& cx);
};

}  // namespace ulvane::ui::main_window
