/*
 * Carries a captured text from its arrival to the effect of a button. The text comes in through
 * set_selected_text or through the read in handle_mouse_enter and rests in selected_text_, which
 * the buttons take up. Focus and Add share existing_or_new_cell, so both search for a matching
 * cell before creating one. The two timers are tasks held in fields, and letting go of a task
 * cancels it; that is how a pointer coming in keeps the window open. Failures end in the log, and
 * the window closes all the same.
 */
#include "src/ui/popup/create_cell_popup.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "kit/color.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/logging/logging.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::create_cell_popup {

using base::Result;
using base::Uuid;
using completions::char_count;
using completions::trim_whitespace;
using kit::Context;
using kit::Element;
using kit::Window;

namespace {

// Capture with nothing to capture.
base::Error empty_selection() {
  return base::fail(base::ErrorKind::invalid, "Selected text is empty");
}

constexpr auto kBackupClose = std::chrono::seconds(5);
constexpr auto kCloseAfterLeave = std::chrono::seconds(1);
constexpr const char* kDuplicateSearch = "exact_ci_root_priority";
constexpr std::size_t kDuplicateSearchLimit = 50;

// The result is discarded: a timer may fire when the window has already gone, and then there is
// nothing left to do.
void remove_window(kit::AnyWindowHandle window, kit::App& app) {
  (void)window.update(app, [](Window& w, kit::App&) { w.remove(); });
}

// One entry of the button table. The member pointer lets render wire every button in the same
// loop, so a new button needs a table entry and a method, not a new branch.
struct Button {
  const char* id;
  const char* label;
  uint32_t hover_rgba;
  void (CreateCellPopup::*click)(Window&, Context<CreateCellPopup>&);
};

// The order here is the order in the row, from left to right.
constexpr Button kButtons[] = {
    {"popup-search-btn", "Search", 0xff800020, &CreateCellPopup::search},
    {"popup-copy-btn", "Copy", 0x0080ff20, &CreateCellPopup::copy},
    {"popup-focus-btn", "Focus", 0x0080ff20, &CreateCellPopup::focus},
    {"popup-add-btn", "Add", 0x00ff8020, &CreateCellPopup::add},
};

}  // namespace

Element CreateCellPopup::render(Window&, Context<CreateCellPopup>& cx) {
  Element row = kit::div()
                    .w(kit::px(kPopupWidth))
                    .h(kit::px(kPopupHeight))
                    .bg(kit::rgb(0xffffff))
                    .border(1, kit::rgb(0xdddddd))
                    .rounded(3)
                    .shadow()
                    .py(kit::rems(0.25f))
                    .px(kit::rems(0.5f))
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .key_context("CreateCellPopup");
  for (const Button& button : kButtons) {
    // The handlers reach the popup weakly: a click after it is gone does nothing.
    auto click = cx.template listener<kit::ClickEvent>(
        [method = button.click](CreateCellPopup& self, const kit::ClickEvent&, Window& w,
                                Context<CreateCellPopup>& cx) { (self.*method)(w, cx); });
    // flex_1 gives the buttons equal shares of the row, whatever the length of their labels.
    row.child(kit::div()
                  .id(button.id)
                  .flex_1()
                  .h(kit::px(20))
                  .rounded(2)
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .cursor(kit::CursorStyle::PointingHand)
                  .hover(kit::StyleRefinement{.background = kit::rgba(button.hover_rgba)})
                  .on_click(std::move(click))
                  .child(kit::text(button.label).text_size(12).text_color(kit::rgb(0x555555))));
  }
  return row;
}

// Leaves text_fetch_attempted_ alone: the first pointer entry still sets it, but finds a text here
// and skips its own read.
void CreateCellPopup::set_selected_text(std::string text, Context<CreateCellPopup>& cx) {
  selected_text_ = std::move(text);
  cx.notify();
}

// Covers a popup the pointer never enters. The callback captures the window handle by value and
// nothing of the popup, so it does not depend on the popup still being there.
void CreateCellPopup::start_backup_timer(kit::AnyWindowHandle window,
                                         Context<CreateCellPopup>& cx) {
  backup_timer_ = cx.app().timer(kBackupClose, [window](kit::App& app) {
    ULV_DEBUG(kLog, "⏰ 5秒定时器到期，自动关闭弹窗");
    remove_window(window, app);
  });
}

void CreateCellPopup::handle_mouse_enter(Context<CreateCellPopup>& cx) {
  ULV_DEBUG(kLog, "🔄 Mouse entered popup, canceling all timers");
  if (hide_timer_) {
    // The task moves into a local that dies at the end of this block, which cancels the timer and
    // leaves the field empty.
    auto cancelled = std::exchange(hide_timer_, std::nullopt);
    ULV_DEBUG(kLog, "🔄 Canceling hide timer due to mouse enter");
  }
  // Nothing here starts this timer again, so after the first entry it is the leave timer that
  // closes an unused popup.
  if (backup_timer_) {
    auto cancelled = std::exchange(backup_timer_, std::nullopt);
    ULV_DEBUG(kLog, "🔄 Canceling backup timer due to mouse enter");
  }
  if (text_fetch_attempted_) {
    ULV_DEBUG(kLog, "Text fetch already attempted, skipping");
    return;
  }
  // Set before the outcome is known, so a failed or empty read is not tried again on the next
  // entry.
  text_fetch_attempted_ = true;
  // Tests for presence, not content: a delivered empty string also prevents the read, and the
  // buttons then report the text as empty.
  if (selected_text_) {
    ULV_DEBUG(kLog, "Text already provided, skipping fetch");
    return;
  }
  ULV_INFO(kLog, "Fetching selected text on mouse enter");
  // Without a reader the result is an error too, so a missing reader and a failed read take the
  // same branch below.
  auto read = read_selection_ ? read_selection_()
                              : Result<std::string>(app::window::no_selected_text_reader());
  if (!read) {
    ULV_DEBUG(kLog, "⚠️ Accessibility API failed: {}", read.error());
  } else if (auto trimmed = trim_whitespace(*read); trimmed.empty()) {
    ULV_DEBUG(kLog, "⚠️ Accessibility API returned empty text");
  } else {
    // The text is kept trimmed here, while set_selected_text stores what it is given unchanged.
    selected_text_ = std::string(trimmed);
    ULV_INFO(kLog, "✅ Fetched selected text via Accessibility API: {} chars", char_count(trimmed));
  }
  cx.notify();
}

// Every departure starts a full second afresh. Leaving at 0.0 s, returning at 0.4 s and leaving
// again at 0.7 s closes the popup at 1.7 s, as the return cancelled the first timer.
void CreateCellPopup::handle_mouse_leave(kit::AnyWindowHandle window,
                                         Context<CreateCellPopup>& cx) {
  ULV_DEBUG(kLog, "⏰ Mouse exited popup, starting 1-second hide timer");
  // Replacing the field cancels a hide timer still running.
  hide_timer_ = cx.app().timer(kCloseAfterLeave, [window](kit::App& app) {
    ULV_DEBUG(kLog, "⏰ 1 second elapsed, closing popup");
    remove_window(window, app);
  });
  ULV_DEBUG(kLog, "⏰ Timer task started, waiting 1 second...");
}

// Passes the optional on as it is, so the search window is opened even when no text has arrived;
// the other buttons go through usable_text and fail in that case.
void CreateCellPopup::search(Window& window, Context<CreateCellPopup>&) {
  app::window::open_search_window(state_, selected_text_);
  window.remove();
}

void CreateCellPopup::copy(Window& window, Context<CreateCellPopup>& cx) {
  auto text = usable_text();
  if (text) {
    cx.app().write_clipboard_text(*text);
    ULV_INFO(kLog, "Copied text to clipboard: {} chars", char_count(*text));
  } else {
    ULV_ERROR(kLog, "Failed to copy text: {}", text.error());
  }
  window.remove();
}

// The window can close at once because the cell is shown by a detached task that holds nothing of
// the popup.
void CreateCellPopup::focus(Window& window, Context<CreateCellPopup>& cx) {
  if (auto done = create_and_focus_cell(cx.app()); !done) {
    ULV_ERROR(kLog, "failed to create and focus cell: {}", done.error());
  }
  window.remove();
}

// Chooses between three outcomes. With no open focus window it does what Focus does, including the
// check of the text; with one open but no usable text it reports that error; otherwise it appends
// to the focused cell.
void CreateCellPopup::add(Window& window, Context<CreateCellPopup>& cx) {
  // A poisoned state counts as no focus window.
  auto managers = app::state::managers(state_);
  // The order of the tests matters: the managers must have been obtained and the focus manager
  // must exist before it can be asked whether its window is open.
  const bool focus_window = managers && managers->focus && managers->focus->is_open();
  Result<void> done;
  if (!focus_window) {
    ULV_INFO(kLog, "🔄 No floating window found, creating new one (same as Focus)");
    done = create_and_focus_cell(cx.app());
  } else if (auto text = usable_text(); !text) {
    done = std::move(text).take_error();
  } else {
    done = append_to_focused_cell(*text, cx.app());
  }
  if (!done) ULV_ERROR(kLog, "failed to append cell: {}", done.error());
  window.remove();
}

// Failures to find a usable focus or to append are logged here and returned as success, so add
// does not log them a second time. Only an error from finding or creating the cell travels up to
// the caller.
Result<void> CreateCellPopup::append_to_focused_cell(const std::string& text, kit::App& app) {
  // Without a focused cell the append cannot succeed: look before a cell is made, so the
  // text does not end up as a root cell that no window shows.
  if (auto managers = app::state::managers(state_); managers && managers->focus) {
    auto focused = managers->focus->focused_path(app);
    const char* unusable = nullptr;
    // Two levels are tested: the lookup itself may fail, or it may succeed and yield no focused
    // path.
    if (!focused || !*focused) {
      unusable = "No focused path found in floating window";
    } else if ((*focused)->path.empty()) {
      unusable = "Invalid focused path";
    }
    if (unusable) {
      ULV_ERROR(kLog, "❌ Failed to append cell to focused cell: {}", unusable);
      return {};
    }
  }
  auto cell = existing_or_new_cell(text, true, app);
  if (!cell) return std::move(cell).take_error();
  if (state_.is_poisoned()) {
    ULV_ERROR(kLog, "❌ Failed to acquire global state lock");
    return {};
  }
  if (auto appended = app::state::append_cell_to_focused_cell(state_, *cell, app); !appended) {
    ULV_ERROR(kLog, "❌ Failed to append cell to focused cell: {}", appended.error());
  } else {
    ULV_INFO(kLog, "✅ Cell appended to focused cell in floating window: {}", cell->to_string());
  }
  return {};
}

// Works in two stages. The cell is found or created now, and an error there goes back to the
// caller; showing it happens in a spawned task, whose errors can only be logged. Success therefore
// means that showing has been scheduled, not that it has happened.
Result<void> CreateCellPopup::create_and_focus_cell(kit::App& app) {
  auto text = usable_text();
  if (!text) return std::move(text).take_error();
  auto cell = existing_or_new_cell(*text, false, app);
  if (!cell) return std::move(cell).take_error();

  // Shown after the click's update is over; the popup may be gone by then.
  app.spawn([&state = state_, id = *cell](kit::App& app) {
       // Called on the spot, so that the early return for a poisoned state and the result of the
       // real call end up in one value to log. The task refers to the shared state by reference,
       // which must outlive it, but owns its copy of the id.
       auto shown = [&]() -> Result<void> {
         if (state.is_poisoned()) return base::fail("Failed to lock global state");
         cells_editor::ManagerNodes nodes(backend::global_cell_manager(app));
         // The path is worked out when the task runs, from the id alone.
         backend::PathIdentifier path{cells_editor::resolve_to_root(nodes, id)};
         return app::state::add_cell_to_unified_window(state, std::move(path), app);
       }();
       if (!shown) {
         ULV_ERROR(kLog, "❌ Failed to add cell to unified floating window: {}", shown.error());
       } else {
         ULV_INFO(kLog, "✅ Cell added to unified floating window: {}", id.to_string());
       }
     })
      .detach();
  return {};
}

// Repeats the checks of usable_text because it is public and can be called without passing through
// it.
Result<Uuid> CreateCellPopup::create_cell_from_text(kit::App& app) {
  if (!selected_text_) return base::fail("No text available for creating cell");
  if (selected_text_->empty()) return empty_selection();
  ULV_INFO(kLog, "🔄 Creating new cell with text: '{}'", *selected_text_);
  auto created = backend::global_cell_manager(app).create_cell(
      backend::NewCellKind::markdown(*selected_text_), std::nullopt, std::nullopt);
  if (!created) return std::move(created).take_error();
  // The id is copied out, so nothing of the locked cell is needed after this statement.
  const Uuid id = (*created)->lock()->id;
  ULV_INFO(kLog, "✅ Cell created successfully with ID: {}", id.to_string());
  return id;
}

// Hands out a copy, which a later set_selected_text cannot change. Only the empty string is
// refused: a text of two spaces passes, find_existing_cell then answers none without searching,
// and a new cell is made with the two spaces.
Result<std::string> CreateCellPopup::usable_text() const {
  if (!selected_text_) return base::fail("No text available");
  if (selected_text_->empty()) return empty_selection();
  return *selected_text_;
}

Result<std::optional<Uuid>> CreateCellPopup::find_existing_cell(const std::string& text,
                                                                kit::App& app) const {
  // A success holding no id means "no duplicate", which callers must keep apart from an error. The
  // type is spelled out so that the empty optional becomes the value of the Result.
  if (trim_whitespace(text).empty()) return std::optional<Uuid>();
  const api::ApiClient* client = backend::global_cell_manager(app).api_client();
  // Having no client counts as an error rather than as no match, so no cell is created when
  // duplicates could not be looked for.
  if (!client) return api::no_api_client();
  auto hits = client->search_with_type(text, kDuplicateSearch, kDuplicateSearchLimit);
  if (!hits) return std::move(hits).take_error();
  if (hits->empty()) return std::optional<Uuid>();
  return std::optional<Uuid>(hits->front().id);
}

// `text` is what gets searched for, but a new cell takes its content from selected_text_. The
// callers pass a copy obtained from usable_text, which keeps the two equal; a caller with another
// text would search for one thing and create another. `for_append` affects the log message alone.
Result<Uuid> CreateCellPopup::existing_or_new_cell(const std::string& text, bool for_append,
                                                   kit::App& app) {
  auto existing = find_existing_cell(text, app);
  if (!existing) return std::move(existing).take_error();
  if (*existing) {
    if (for_append) {
      ULV_INFO(kLog, "🔍 Found existing cell for append: {}", (*existing)->to_string());
    } else {
      ULV_INFO(kLog, "🔍 Found existing cell with same content: {}", (*existing)->to_string());
    }
    return **existing;
  }
  return create_cell_from_text(app);
}

}  // namespace ulvane::ui::create_cell_popup
