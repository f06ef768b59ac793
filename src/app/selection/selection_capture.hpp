#pragma once
// Selecting text with the mouse in any application offers quick capture: each
// text-selection gesture on the bus is checked (which application is in front, whether it
// left a new selection) and, when there is text, the create-cell popup is requested.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "src/app/events/event_bus.hpp"
#include "src/platform/active_app/active_app.hpp"
#include "src/platform/selection/x11_primary_selection.hpp"

namespace ulvane::app::selection {

class SelectionServices {
 public:
  virtual ~SelectionServices() = default;
  virtual base::Result<platform::active_app::ActiveApp> active_app() = 0;
  // The text selected by a gesture that began at `since`; blocks for a bounded time.
  virtual base::Result<std::string> selected_text_since(
      std::chrono::steady_clock::time_point since) = 0;
};

// Whether the gesture left text worth offering. Never fails: problems are logged as "no".
bool read_selected_text(SelectionServices& services, const events::MouseEvent& gesture,
                        pid_t own_pid);

// Takes gestures until the bus closes. Falling behind skips events, with a log line saying
// how many, and goes on.
void run_selection_capture(events::MouseReceiver& receiver, SelectionServices& services,
                           const std::function<void()>& show_popup);

// The services on X11: EWMH for the application in front, PRIMARY for the text. Used from one
// thread (the capture's); a connection lost with the X server is replaced at the next use.
class X11SelectionServices : public SelectionServices {
 public:
  // `settle`: how long after a check starts a new owner still counts; `timeout`: how long
  // the owner may take to hand the text over.
  static base::Result<std::unique_ptr<X11SelectionServices>> open(
      const std::string& display, std::chrono::milliseconds settle,
      std::chrono::milliseconds timeout);
  base::Result<platform::active_app::ActiveApp> active_app() override;
  base::Result<std::string> selected_text_since(
      std::chrono::steady_clock::time_point since) override;

 private:
  explicit X11SelectionServices(const std::string& display)
      : display_name_(display), active_app_(display) {}
  base::Result<void> connect();

  std::string display_name_;
  platform::active_app::X11ActiveAppReader active_app_;
  std::unique_ptr<platform::X11PrimarySelection> primary_;
  std::chrono::milliseconds settle_{300};
  std::chrono::milliseconds timeout_{2000};
};

}  // namespace ulvane::app::selection
