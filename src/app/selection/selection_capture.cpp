/*
 * Runs the loop that turns mouse gestures into popup requests, and supplies the X11 lookups behind
 * it. run_selection_capture blocks on the receiver, hands each text-selection gesture to
 * read_selected_text, and calls show_popup when that returns true; the text itself is only checked
 * and measured, not passed on. The X11 services go through connect() before each lookup, so both
 * share one repair step for a lost connection.
 */
#include "src/app/selection/selection_capture.hpp"

#include <unistd.h>

#include "src/logging/logging.hpp"

namespace ulvane::app::selection {
namespace {

constexpr const char* kTarget = "ulvane";

// An empty string counts as blank too, since the search then finds nothing. Only ASCII whitespace
// is listed, so a lone no-break space is still text.
bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

bool read_selected_text(SelectionServices& services, const events::MouseEvent& gesture,
                        pid_t own_pid) {
  auto app = services.active_app();
  if (!app) {
    // An unknown front application does not end the check; only one that was identified and is to
    // be ignored does.
    ULV_DEBUG(kTarget, "⚠️ Failed to get active app: {}", app.error());
  } else if (platform::active_app::should_ignore_for_text_selection(*app, own_pid)) {
    ULV_INFO(kTarget, "🚫 Skipping text selection for ignored app: {} ({})", app->name,
             app->bundle_id);
    return false;
  }
  auto text = services.selected_text_since(gesture.started);
  if (!text) {
    ULV_DEBUG(kTarget, "⚠️ No selected text: {}", text.error());
    return false;
  }
  if (blank(*text)) {
    ULV_DEBUG(kTarget, "⚠️ Text selection gesture but no text selected");
    return false;
  }
  ULV_INFO(kTarget, "✅ Got selected text: {} bytes", text->size());
  return true;
}

void run_selection_capture(events::MouseReceiver& receiver, SelectionServices& services,
                           const std::function<void()>& show_popup) {
  ULV_INFO(kTarget, "Mouse event listener registered for auto-popup");
  const pid_t own_pid = ::getpid();
  for (;;) {
    auto received = receiver.recv();
    if (std::holds_alternative<events::Closed>(received)) break;
    if (auto* lagged = std::get_if<events::Lagged>(&received)) {
      ULV_WARN(kTarget, "Mouse event receiver fell behind; skipped {} events", lagged->skipped);
      continue;
    }
    auto* event = std::get_if<events::MouseEvent>(&received);
    if (!event || event->kind != events::MouseEventKind::TextSelectionGesture) continue;
    ULV_INFO(kTarget, "✨ Text selection gesture detected at ({:.1f}, {:.1f}), checking for text...",
             event->x, event->y);
    // Runs on this loop's thread, so a slow selection owner delays the next recv(); events
    // arriving meanwhile can end up as the Lagged case above.
    if (read_selected_text(services, *event, own_pid)) {
      ULV_INFO(kTarget, "Triggering popup for selected text");
      show_popup();
    } else {
      ULV_DEBUG(kTarget, "Skipping popup - no text selected");
    }
  }
  ULV_WARN(kTarget, "Mouse event listener stopped");
}

base::Result<std::unique_ptr<X11SelectionServices>> X11SelectionServices::open(
    const std::string& display, std::chrono::milliseconds settle,
    std::chrono::milliseconds timeout) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<X11SelectionServices> self(new X11SelectionServices(display));
  self->settle_ = settle;
  self->timeout_ = timeout;
  if (auto connected = self->connect(); !connected) return std::move(connected).take_error();
  return self;
}

base::Result<void> X11SelectionServices::connect() {
  if (!primary_ || primary_->lost()) {
    if (primary_)
      ULV_WARN(kTarget, "Lost the X server; reading the selection again from a new connection");
    // Dropped before the new attempt: if open() fails, primary_ is null and the next call tries
    // again.
    primary_.reset();
    auto primary = platform::X11PrimarySelection::open(display_name_);
    if (!primary) return std::move(primary).take_error();
    primary_ = std::move(*primary);
  }
  return active_app_.connect();
}

base::Result<platform::active_app::ActiveApp> X11SelectionServices::active_app() {
  if (auto connected = connect(); !connected) return std::move(connected).take_error();
  return active_app_.read();
}

base::Result<std::string> X11SelectionServices::selected_text_since(
    std::chrono::steady_clock::time_point since) {
  if (auto connected = connect(); !connected) return std::move(connected).take_error();
  return primary_->read_text_since(since, settle_, timeout_);
}

}  // namespace ulvane::app::selection
