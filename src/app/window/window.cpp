/*
 * Carries window requests from any thread to the main thread and handles them there one by one.
 * The public functions put an action into the sender kept in the global state; the channel's wake
 * posts work to the main thread, where RequestLoop drains the queue and calls the window managers.
 * A popup request pauses the draining until the selected text has been read in the background and
 * handed over. init_without_window has to run first, since without a sender requests are logged
 * and dropped.
 */
#include "src/app/window/window.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "src/logging/logging.hpp"

namespace ulvane::app::window {

namespace {

// The global state is being torn down, or another thread holds it.
base::Error no_global_state() {
  return base::fail(base::ErrorKind::unavailable, "Failed to lock GLOBAL_STATE");
}

constexpr const char* kLog = "ulvane::app::window";

// Whether the UTF-8 text holds anything but Unicode white space; counts its code points.
bool has_visible_text(const std::string& text, size_t& code_points) {
  bool visible = false;
  code_points = 0;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  // U8_NEXT moves `i` past a whole sequence, so `aé` is three bytes but counts as two code points.
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    ++code_points;
    // A malformed sequence yields a negative value and counts as visible, so damaged text is not
    // taken for blank.
    if (c < 0 || !u_isUWhiteSpace(c)) visible = true;
  }
  return visible;
}

// The main-thread side of the channel. Woken by every send; handles one request at a time
// and waits for a popup's text before it takes the next.
class RequestLoop : public std::enable_shared_from_this<RequestLoop> {
 public:
  RequestLoop(state::SharedState& state, RequestReceiver receiver, SelectedTextReader reader)
      : state_(state), receiver_(std::move(receiver)), reader_(std::move(reader)) {}

  // The loop must already be owned by a shared_ptr, or weak_from_this gives an empty pointer and
  // no wake would reach it.
  void start(kit::App& app) {
    auto post = app.main_thread_poster();
    std::weak_ptr<RequestLoop> weak = weak_from_this();
    // The wake holds the loop only weakly; the loop lives in the posted work and its tasks.
    receiver_.set_wake([post, weak] {
      // The wake runs on the sending thread with the channel's mutex held. It may only post: pump
      // takes the same mutex in try_recv and would deadlock if called from here.
      post([weak](kit::App& app) {
        if (auto self = weak.lock()) self->pump(app);
      });
    });
    // Picks up requests that were queued before the wake was set, as nothing was posted for them.
    pump(app);
  }

 private:
  // Drains the queue until it is empty or a popup starts waiting. Several wakes may be posted for
  // requests that one call already took; the later calls then find nothing and return.
  void pump(kit::App& app) {
    while (!busy_) {
      auto action = receiver_.try_recv();
      if (!action) {
        if (receiver_.is_closed()) finish();
        return;
      }
      if (auto* search = std::get_if<OpenSearchWindow>(&*action)) {
        open_search(std::move(search->text), app);
      } else if (std::holds_alternative<OpenSettingsWindow>(*action)) {
        open_settings(app);
      } else {
        show_popup(app);
      }
    }
  }

  void finish() { receiver_.set_wake(nullptr); }

  void open_search(std::optional<std::string> text, kit::App& app) {
    ULV_DEBUG(kLog, "Handling OpenSearchWindow action");
    kit::App::UpdateScope update(app);
    auto opened = state::open_search_in_shown_window(state_, std::move(text), app);
    if (!opened) {
      ULV_ERROR(kLog, "Failed to open search panel: {}", opened.error());
    } else {
      ULV_INFO(kLog, "Search panel opened successfully");
    }
  }

  void open_settings(kit::App& app) {
    ULV_DEBUG(kLog, "Handling OpenSettingsWindow action");
    kit::App::UpdateScope update(app);
    auto m = state::managers(state_);
    // Starts as the error for missing managers, so only the cases where they were obtained need to
    // replace it.
    base::Result<void> opened = no_global_state();
    if (m && m->settings) {
      opened = m->settings->open_or_focus_settings_window(nullptr, app);
    } else if (m) {
      opened = base::fail(base::ErrorKind::unavailable, "settings window manager is not available");
    }
    if (!opened) ULV_ERROR(kLog, "Failed to open settings window: {}", opened.error());
  }

  void show_popup(kit::App& app) {
    ULV_DEBUG(kLog, "Handling ShowCreateCellPopup action");
    auto position = get_current_mouse_position(app);
    if (!position) {
      ULV_ERROR(kLog, "Failed to get mouse position: {}", position.error());
      return;
    }
    base::Result<state::PopupHandle> popup = no_global_state();
    {
      // The scope ends with this block, before the background read is started.
      kit::App::UpdateScope update(app);
      auto m = state::managers(state_);
      if (m && m->popup) {
        popup = m->popup->show_loading_popup(*position, app);
      } else if (m) {
        popup = base::fail("create-cell popup manager is not available");
      }
    }
    if (!popup) {
      ULV_ERROR(kLog, "Failed to show loading popup: {}", popup.error());
      return;
    }
    ULV_INFO(kLog, "✅ Loading popup shown, fetching selected text...");
    // Ends the loop in pump and makes pumps posted meanwhile return at once; their requests stay
    // queued in order. It is set only after the popup is shown, so the early returns above leave
    // the loop running.
    busy_ = true;
    std::weak_ptr<RequestLoop> weak = weak_from_this();
    // The reader goes along as an argument, so the background step does not touch the loop, which
    // belongs to the main thread.
    app.spawn_background(
           reader_, [](SelectedTextReader reader) { return fetch_selected_text(reader); },
           [weak, handle = *popup](std::string text, kit::App& app) {
             auto self = weak.lock();
             if (!self) return;
             // The managers are fetched again, as they may have changed during the read. Without
             // them the text is dropped, but the loop must still go on.
             if (auto m = state::managers(self->state_); m && m->popup) {
               m->popup->set_selected_text(handle, std::move(text), app);
             }
             // Has to be cleared before pump, which otherwise does nothing. The pump call is
             // needed too: wakes that came during the wait have been used up.
             self->busy_ = false;
             self->pump(app);
           })
        .detach();
  }

  state::SharedState& state_;
  RequestReceiver receiver_;
  SelectedTextReader reader_;
  bool busy_ = false;
};

// The running loop lives as long as the App (a later init replaces it).
struct ActiveRequestLoop {
  std::shared_ptr<RequestLoop> loop;
};

// Sends while holding the state lock, and the channel's wake runs inside that call. A wake must
// therefore never take the state lock itself.
void send(state::SharedState& state, WindowAction action, const char* sending) {
  auto guard = state.lock();
  if (!guard) {
    ULV_ERROR(kLog, "Failed to lock GLOBAL_STATE");
    return;
  }
  if (!(*guard)->action_sender) {
    ULV_ERROR(kLog, "action_sender is None");
    return;
  }
  ULV_DEBUG(kLog, "{}", sending);
  (void)(*guard)->action_sender->send(std::move(action));
}

}  // namespace

void init_without_window(state::SharedState& state, kit::App& app, SelectedTextReader reader) {
  auto [sender, receiver] = make_request_channel();
  {
    auto guard = state.lock();
    // Assigning over an earlier sender closes its channel, so a loop from an earlier init sees no
    // sender left once its queue is empty.
    if (guard) (*guard)->action_sender = std::move(sender);
  }
  // A sender still here (poisoned lock) is dropped now, so the loop ends at its first look.
  auto loop = std::make_shared<RequestLoop>(state, std::move(receiver), std::move(reader));
  // Stored before the start because the wake and the popup task hold only weak pointers; this
  // global keeps the loop alive once the function returns.
  app.set_global(ActiveRequestLoop{loop});
  loop->start(app);
}

void open_search_window(state::SharedState& state, std::optional<std::string> text) {
  ULV_DEBUG(kLog, "open_search_window() called");
  send(state, OpenSearchWindow{std::move(text)}, "Sending OpenSearchWindow action");
}

void show_create_cell_popup(state::SharedState& state) {
  ULV_DEBUG(kLog, "show_create_cell_popup() called");
  send(state, ShowCreateCellPopup{}, "Sending ShowCreateCellPopup action");
}

base::Result<kit::Point> get_current_mouse_position(kit::App& app) {
  const kit::Point p = app.pointer_position();
  // NaN or infinite coordinates are refused here, so show_popup gives up before a popup is placed
  // with them.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    ULV_ERROR(kLog, "Invalid mouse coordinates received");
    return base::fail(base::ErrorKind::invalid, "Invalid mouse coordinates");
  }
  ULV_TRACE(kLog, "Mouse position: ({:.1}, {:.1})", p.x, p.y);
  return p;
}

// Returns an empty string for a missing reader, a failed read and blank text alike, so the popup's
// continuation runs in each case and the loop resumes. Text with visible content is returned
// untrimmed.
std::string fetch_selected_text(const SelectedTextReader& reader) {
  auto text = reader ? reader() : base::Result<std::string>(no_selected_text_reader());
  if (!text) {
    ULV_DEBUG(kLog, "⚠️ Failed to get selected text: {}", text.error());
    return {};
  }
  size_t characters = 0;
  if (!has_visible_text(*text, characters)) {
    ULV_DEBUG(kLog, "⚠️ Selected text is empty");
    return {};
  }
  ULV_INFO(kLog, "✅ Got selected text via F1: {} chars", characters);
  // `*text` is a reference into the result, so without the move the string would be copied.
  return std::move(*text);
}

base::Error no_selected_text_reader() {
  return base::fail(base::ErrorKind::unavailable, "no selected-text reader");
}

}  // namespace ulvane::app::window
