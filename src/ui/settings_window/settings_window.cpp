/*
 * Draws the settings view and carries out its commands on the settings store, the API clients and
 * the focus window. Presses and keys reach a SettingsWindow method; the method changes the store
 * or a member, leaves an outcome in status_message_ and notifies the context, so that render
 * builds the tree anew from the members. servers_ and active_index_ are a copy of the store's
 * state, which refresh_servers must renew after each successful change. Switching and removing
 * share one order: close the focus window, replace the clients, then let the focus window follow.
 */
#include "src/ui/settings_window/settings_window.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "kit/color.hpp"
#include "kit/theme.hpp"
#include "src/api/global_client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/logging/logging.hpp"
#include "src/ui/completions/text_chars.hpp"

namespace ulvane::ui::settings_window {

using app::settings::ServerEntry;
using kit::Context;
using kit::Element;
using kit::hsla_deg;
using kit::px;
using kit::Window;
using Kind = SettingsStatus::Kind;

namespace {

// Colours the caret of both inputs and the "Use" button. The form's "Add" button spells out the
// same tone itself and shares only the hover colour, so a new blue has to be set there too.
const kit::Hsla kBlue = hsla_deg(210, 80, 50, 1);
const kit::Hsla kBlueHover = hsla_deg(210, 80, 45, 1);
const kit::Hsla kGreenText = hsla_deg(140, 60, 40, 1);
const kit::Hsla kErrorText = hsla_deg(0, 70, 50, 1);

// The outer padding insets the one pixel line by 24 on both sides, in step with the heading and
// the add area.
Element rule(const kit::Theme& theme) {
  return kit::div().px(px(24)).child(kit::div().w_full().h(px(1)).bg(theme.colors.border));
}

// A button that acts on the press of the left mouse button, not on its release.
Element button(std::string id, std::string label, kit::Listener<kit::MouseDownEvent> press) {
  // Comes back without padding, size or colours; each caller chains its own onto the returned
  // element.
  return kit::div()
      .id(std::move(id))
      .cursor(kit::CursorStyle::PointingHand)
      .on_mouse_down(kit::MouseButton::Left, std::move(press))
      .child(kit::text(std::move(label)));
}

// The focus handle is read while the frame is built and captured by value, so the press handler
// does not need the `app` or `input` references after this function has returned.
Element input_frame(std::string id, const kit::Entity<kit::editor::EditorView>& input,
                    kit::App& app) {
  const auto& theme = kit::theme(app);
  return kit::div()
      .id(std::move(id))
      .flex_1()
      .border(1, theme.colors.border)
      .rounded(4)
      .py(px(6))
      .px(px(8))
      .bg(theme.colors.background)
      .text_size(13)
      .line_height(1.5f)
      .text_color(theme.colors.text)
      // A press on the frame around the text still reaches the field.
      .on_mouse_down(kit::MouseButton::Left, [focus = app.read(input).focus_handle()](
                                                 const kit::MouseDownEvent&, Window& window,
                                                 kit::App&) { focus.focus(window); })
      .child(kit::view(input));
}

std::string quoted(const std::string& name) {
  return fmt::format("\"{}\"", name);
}

}  // namespace

// `local_port` keeps its default here; a caller with a local server on another port overwrites it,
// as it may overwrite `state`. The nested callback in `reconnect` passes the new client on to the
// cell manager, which holds a client of its own.
SettingsServices default_settings_services() {
  SettingsServices services;
  services.state = &app::state::global_state();
  services.settings = &app::settings::app_settings();
  services.reconnect = [](std::string_view url, kit::App& app) {
    return api::reconnect_server(url, [&app](api::ApiClient client) {
      backend::global_cell_manager(app).set_api_client(std::move(client));
    });
  };
  return services;
}

// Both inputs are created once and live as long as the view, so their text outlasts every redraw
// and the hiding of the form. The server list is loaded last, which gives the first render its
// rows.
SettingsWindow::SettingsWindow(SettingsServices services, Context<SettingsWindow>& cx)
    : services_(std::move(services)) {
  // Creates a single-line editor first and dresses it in a separate update, since placeholder and
  // colours are set on the finished view.
  auto make_input = [&](std::string placeholder) {
    auto input =
        cx.app().new_entity<kit::editor::EditorView>([](Context<kit::editor::EditorView>& ecx) {
          return kit::editor::EditorView(ecx, kit::editor::EditorMode::SingleLine);
        });
    cx.app().update(input, [&](kit::editor::EditorView& view, Context<kit::editor::EditorView>&) {
      view.editor().set_placeholder(std::move(placeholder));
      view.set_caret_color(kBlue);
      view.set_selection_color(hsla_deg(210, 50, 85, 1));
    });
    return input;
  };
  name_input_ = make_input("e.g. Work Server");
  url_input_ = make_input("e.g. http://192.168.1.20:3000");
  refresh_servers();
}

// List and index are read together because the index is a position in that list; renewing one
// alone could mark the wrong row. Nothing is redrawn from here: the caller has to notify the
// context, as the methods below do after their call.
void SettingsWindow::refresh_servers() {
  servers_ = services_.settings->get_servers();
  active_index_ = services_.settings->get_active_index();
}

// Does nothing while the form is hidden, because the inputs are not part of the drawn tree then.
void SettingsWindow::focus_field(bool forward, Window& window, Context<SettingsWindow>& cx) {
  if (!show_add_form_) return;
  const std::array fields{name_input_, url_input_};
  const size_t n = fields.size();
  size_t at = forward ? n - 1 : 0;  // from outside the form: the first or the last field
  for (size_t i = 0; i < n; ++i)
    if (cx.app().read(fields[i]).focus_handle().is_focused(window)) at = i;
  // Adding n before subtracting keeps the unsigned value from wrapping below zero. With two fields
  // and the focus on the first, going back gives (0 + 2 - 1) % 2 = 1, the URL field. With the
  // focus in neither field, going forward starts at 1 and gives (1 + 1) % 2 = 0, the name field.
  const auto& next = fields[forward ? (at + 1) % n : (at + n - 1) % n];
  cx.app().update(next, [&](kit::editor::EditorView& view, Context<kit::editor::EditorView>& ecx) {
    // The selection lets the next typed character replace the whole text. It is made directly on
    // the inner editor, so `changed` is called afterwards to tell the view about it.
    view.editor().select_all();
    view.focus_handle().focus(window);
    view.changed(ecx);
  });
}

// Replaces the previous message and asks for a redraw. Switching and removing assign
// status_message_ themselves instead, because they have more to do before their single notify at
// the end.
void SettingsWindow::set_status(Kind kind, std::string text, Context<SettingsWindow>& cx) {
  status_message_ = SettingsStatus{kind, std::move(text)};
  cx.notify();
}

void SettingsWindow::on_close_settings_window(const actions::CloseSettingsWindow&, Window& window,
                                              Context<SettingsWindow>&) {
  window.remove();
}

// Clears the last outcome, so that a message about an earlier action does not stand under the
// fresh form.
void SettingsWindow::open_add_form(Context<SettingsWindow>& cx) {
  show_add_form_ = true;
  status_message_.reset();
  cx.notify();
}

// Only hides the form. The inputs keep their text, which shows again when the form is next opened.
void SettingsWindow::cancel_add_form(Context<SettingsWindow>& cx) {
  show_add_form_ = false;
  cx.notify();
}

// Each failed check returns early with the form still open, so the user can correct the text in
// place. The new server is only added to the list; the active one and the API clients stay as they
// are.
void SettingsWindow::confirm_add_server(Context<SettingsWindow>& cx) {
  const std::string name(completions::trim_whitespace(cx.app().read(name_input_).editor().text()));
  const std::string url(completions::trim_whitespace(cx.app().read(url_input_).editor().text()));
  // Tested before the prefix, so that an empty URL is reported as missing and not as having the
  // wrong scheme. Both texts are trimmed by now, so blanks alone count as empty.
  if (name.empty() || url.empty()) return set_status(Kind::Error, "Name and URL are required", cx);
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return set_status(Kind::Error, "URL must start with http:// or https://", cx);
  auto added = services_.settings->add_server(name, url);
  if (!added) return set_status(Kind::Error, added.error(), cx);
  show_add_form_ = false;
  // Runs before set_status, whose notify then draws the list with the new row.
  refresh_servers();
  set_status(Kind::Success, "Added " + quoted(name), cx);
}

// The result has to be kept by the caller and handed to reopen_focus_window, since after the close
// nothing here remembers that the window was open. Missing managers or a missing focus manager
// count as not open.
bool SettingsWindow::close_focus_window(kit::App& app) {
  auto managers = app::state::managers(*services_.state);
  if (!managers || !managers->focus || !managers->focus->is_open()) return false;
  managers->focus->close_window(app);
  return true;
}

// Called even when `was_open` is false, because the focus roots have to follow the server in that
// case too. A failure goes to the log only, so the status line keeps the outcome of the switch or
// removal itself. With a poisoned state nothing is attempted.
void SettingsWindow::reopen_focus_window(bool was_open, const char* failure_line, kit::App& app) {
  if (services_.state->is_poisoned()) return;
  if (auto followed = app::state::follow_server_switch(*services_.state, was_open, app); !followed)
    ULV_WARN(kLog, "{}{}", failure_line, followed.error());
}

// Saves the choice first, as that step can fail while nothing else has changed yet. Example with
// three servers and 0 active: a press on row 2 stores 2, closes the focus window, reconnects, and
// refresh_servers then brings active_index_ to 2. If reconnecting fails, active_index_ is still 0
// and that value is written back to the store.
void SettingsWindow::switch_to_server(std::size_t index, Context<SettingsWindow>& cx) {
  // The active server needs no switch, and the range check protects the access to servers_ below.
  if (index == active_index_ || index >= servers_.size()) return;
  // A copy, so that the URL and name do not depend on servers_, which refresh_servers replaces.
  const ServerEntry target = servers_[index];
  if (auto saved = services_.settings->set_active_index(index); !saved)
    return set_status(Kind::Error, fmt::format("Failed to save: {}", saved.error()), cx);

  kit::App& app = cx.app();
  // Must come before `reconnect`: closing saves the focus roots, and they belong to the server
  // being left.
  const bool was_open = close_focus_window(app);
  if (auto reconnected = services_.reconnect(reachable(target.url), app); !reconnected) {
    // Back to the server that is still in use; the settings must not name another.
    (void)services_.settings->set_active_index(active_index_);
    status_message_ = SettingsStatus{Kind::Error, reconnected.error()};
    // The old server stays in use, so the focus window comes back with its roots; without this
    // call a failed switch would leave it closed.
    reopen_focus_window(was_open, "Failed to reopen focus window after failed switch: ", app);
    cx.notify();
    return;
  }
  status_message_ = SettingsStatus{Kind::Success, "Switched to " + quoted(target.name)};
  // Only now does active_index_ change. The failure branch above relies on it still naming the old
  // server.
  refresh_servers();
  reopen_focus_window(was_open, "Failed to reopen focus window after server switch: ", app);
  cx.notify();
}

// Takes the same path whether or not the removed server is the active one: the focus window is
// closed first, and the clients are then set up for whichever server the store names as active
// afterwards.
void SettingsWindow::remove_server_at(std::size_t index, Context<SettingsWindow>& cx) {
  // Fetched before the removal, because the entry is gone from servers_ by the time the message is
  // written. An index past the end gives an empty name instead of a read out of bounds; accepting
  // or refusing that index is left to the store.
  const std::string name = index < servers_.size() ? servers_[index].name : std::string();
  kit::App& app = cx.app();
  const bool was_open = close_focus_window(app);
  if (auto removed = services_.settings->remove_server(index); !removed) {
    status_message_ = SettingsStatus{Kind::Error, removed.error()};
    // The attempt closed the focus window; a refused removal must not leave it closed.
    reopen_focus_window(was_open, "Failed to reopen focus window after server removal: ", app);
    cx.notify();
    return;
  }
  status_message_ = SettingsStatus{Kind::Success, "Removed " + quoted(name)};
  // Positions shift when an entry goes: after removing row 0 of three, the former row 2 is row 1.
  // The index is therefore read from the store again and not adjusted here.
  refresh_servers();
  (void)services_.reconnect(reachable(services_.settings->get_active_server_url()), app);
  reopen_focus_window(was_open, "Failed to reopen focus window after server removal: ", app);
  cx.notify();
}

// `index` must be below servers_.size(); render's loop guarantees it. The press handlers capture
// the index and not the entry, so they fit only the list they were drawn from, and every change to
// the list has to be followed by a redraw.
Element SettingsWindow::server_row(std::size_t index, Context<SettingsWindow>& cx) {
  const auto& theme = kit::theme(cx.app());
  const ServerEntry& server = servers_[index];
  const bool active = index == active_index_;

  Element left = kit::div()
                     .flex_row()
                     .items_center()
                     .gap(px(8))
                     .flex_1()
                     .overflow_hidden()
                     .child(kit::div().size(px(8)).rounded(4).bg(active ? hsla_deg(140, 70, 45, 1)
                                                                        : hsla_deg(0, 0, 80, 1)))
                     .child(kit::div()
                                .flex_col()
                                .overflow_hidden()
                                .child(kit::text(server.name)
                                           .text_size(13)
                                           .font_weight(active ? kit::FontWeight::Semibold
                                                               : kit::FontWeight::Normal)
                                           .text_color(theme.colors.text)
                                           .whitespace_nowrap())
                                .child(kit::text(reachable(server.url))
                                           .text_size(11)
                                           .text_color(theme.colors.text_muted)
                                           .whitespace_nowrap()));

  // Filled step by step: first the "Active" badge or the "Use" button, then "✕" where removal is
  // offered, which keeps "✕" rightmost.
  Element right = kit::div().flex_row().items_center().gap(px(4));
  if (active) {
    right.child(kit::div()
                    .bg(hsla_deg(140, 15, 45, 0.15f))
                    .py(px(4))
                    .px(px(10))
                    .text_size(11)
                    .font_weight(kit::FontWeight::Medium)
                    .text_color(kGreenText)
                    .child(kit::text("Active")));
  } else {
    right.child(
        button(fmt::format("use-{}", index), "Use",
               cx.template listener<kit::MouseDownEvent>(
                   [index](SettingsWindow& self, const kit::MouseDownEvent&, Window&,
                           Context<SettingsWindow>& cx) { self.switch_to_server(index, cx); }))
            .bg(kBlue)
            .hover(kit::StyleRefinement::bg(kBlueHover))
            .py(px(4))
            .px(px(10))
            .text_size(11)
            .font_weight(kit::FontWeight::Medium)
            .text_color(kit::white()));
  }
  // The local server cannot be removed from here, and neither can the last one.
  if (servers_.size() >= 2 && server.url != app::settings::kLocalServerUrl) {
    // The condition above compares the stored URL, not the reachable one shown in the row, because
    // the shown one may carry a different port for the local server.
    right.child(
        button(fmt::format("rm-{}", index), "✕",
               cx.template listener<kit::MouseDownEvent>(
                   [index](SettingsWindow& self, const kit::MouseDownEvent&, Window&,
                           Context<SettingsWindow>& cx) { self.remove_server_at(index, cx); }))
            .hover(kit::StyleRefinement::bg(hsla_deg(0, 70, 50, 0.15f)))
            .py(px(4))
            .px(px(6))
            .text_size(11)
            .text_color(theme.colors.text_muted));
  }

  Element row = kit::div()
                    .id(fmt::format("server-{}", index))
                    .w_full()
                    .flex_row()
                    .items_center()
                    .gap(px(8))
                    .rounded(6)
                    .py(px(8))
                    .px(px(12))
                    .child(left)
                    .child(right);
  // The active row has a fixed tint and no hover effect; the others light up under the pointer.
  if (active) {
    row.bg(hsla_deg(140, 10, 50, 0.08f));
  } else {
    row.hover(kit::StyleRefinement::bg(hsla_deg(0, 0, 50, 0.05f)));
  }
  return row;
}

Element SettingsWindow::add_area(Context<SettingsWindow>& cx) {
  const auto& theme = kit::theme(cx.app());
  Element area = kit::div().pt(px(8)).pb(px(4)).px(px(24));
  // Turns a method that takes only the context into a press listener, which lets the three buttons
  // share one adapter. The method pointer is captured by value because the listener outlives this
  // call.
  auto on_press = [&](void (SettingsWindow::*method)(Context<SettingsWindow>&)) {
    return cx.template listener<kit::MouseDownEvent>(
        [method](SettingsWindow& self, const kit::MouseDownEvent&, Window&,
                 Context<SettingsWindow>& cx) { (self.*method)(cx); });
  };
  // With the form hidden the area holds just the button that opens it, and the inputs are left out
  // of the tree.
  if (!show_add_form_) {
    return area.child(
        button("add-server-btn", "+ Add Server", on_press(&SettingsWindow::open_add_form))
            .text_size(12)
            .text_color(hsla_deg(210, 70, 50, 1))
            .rounded(4)
            .py(px(6))
            .px(px(10))
            .hover(kit::StyleRefinement::bg(hsla_deg(210, 20, 50, 0.1f))));
  }
  Element inputs = kit::div()
                       .flex_row()
                       .gap(px(8))
                       .child(input_frame("name-input", name_input_, cx.app()))
                       .child(input_frame("url-input", url_input_, cx.app()));
  Element buttons =
      kit::div()
          .flex_row()
          .gap(px(8))
          .child(button("confirm-add-btn", "Add", on_press(&SettingsWindow::confirm_add_server))
                     .text_size(12)
                     .font_weight(kit::FontWeight::Medium)
                     .text_color(kit::white())
                     .bg(hsla_deg(210, 80, 50, 1))
                     .hover(kit::StyleRefinement::bg(kBlueHover))
                     .rounded(4)
                     .py(px(5))
                     .px(px(12)))
          .child(button("cancel-add-btn", "Cancel", on_press(&SettingsWindow::cancel_add_form))
                     .text_size(12)
                     .text_color(theme.colors.text_muted)
                     .hover(kit::StyleRefinement::bg(hsla_deg(0, 0, 50, 0.08f)))
                     .py(px(5))
                     .px(px(12)));
  return area.child(
      kit::div().id("add-server-form").flex_col().gap(px(6)).child(inputs).child(buttons));
}

// Rebuilds the whole tree from the members on each call and changes none of them. Key context and
// action handlers sit on the root, so the window's keys work from any focused element inside it,
// the two inputs included.
Element SettingsWindow::render(Window&, Context<SettingsWindow>& cx) {
  const auto& theme = kit::theme(cx.app());
  Element root = kit::div()
                     .key_context(kKeyContext)
                     .track_focus(focus_handle_)
                     .size_full()
                     .bg(theme.colors.background)
                     .flex_col()
                     .overflow_hidden();
  root.on_action(cx.listener(&SettingsWindow::on_close_settings_window));
  root.on_action(cx.listener<FocusNextField>(
      [](SettingsWindow& self, const FocusNextField&, Window& window, Context<SettingsWindow>& cx) {
        self.focus_field(true, window, cx);
      }));
  root.on_action(cx.listener<FocusPreviousField>(
      [](SettingsWindow& self, const FocusPreviousField&, Window& window,
         Context<SettingsWindow>& cx) { self.focus_field(false, window, cx); }));

  root.child(
      kit::div().pt(px(20)).pb(px(12)).px(px(24)).child(kit::text("Settings")
                                                            .text_size(18)
                                                            .font_weight(kit::FontWeight::Semibold)
                                                            .text_color(theme.colors.text)));
  root.child(rule(theme));
  root.child(kit::div()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .pt(px(16))
                 .pb(px(8))
                 .px(px(24))
                 .child(kit::text("Servers")
                            .text_size(13)
                            .font_weight(kit::FontWeight::Medium)
                            .text_color(theme.colors.text))
                 .child(kit::text("Click \"Use\" to switch. Takes effect immediately.")
                            .text_size(12)
                            .text_color(theme.colors.text_muted)));

  Element list = kit::div().flex_col().gap(px(2)).py(px(4)).px(px(16));
  // Rows follow the order of servers_, so the loop index is also the index the store expects for
  // switching and removing.
  for (std::size_t i = 0; i < servers_.size(); ++i) list.child(server_row(i, cx));
  root.child(list);
  root.child(add_area(cx));

  // The separating line belongs to the message; without a status neither is drawn.
  if (status_message_) {
    const bool ok = status_message_->kind == Kind::Success;
    root.child(rule(theme));
    root.child(kit::div().py(px(10)).px(px(24)).child(
        kit::text(fmt::format("{} {}", ok ? "✓" : "✗", status_message_->text))
            .text_size(12)
            .text_color(ok ? kGreenText : kErrorText)));
  }
  return root;
}

// Ties the keys to actions only within kKeyContext, the context that render gives its root; the
// handlers for these actions are registered there. If the two contexts differed, the keys would do
// nothing.
void init_settings_window_key_bindings(kit::App& app) {
  app.bind_keys({{"escape", actions::CloseSettingsWindow{}, kKeyContext},
                 {"tab", FocusNextField{}, kKeyContext},
                 {"shift-tab", FocusPreviousField{}, kKeyContext}});
}

}  // namespace ulvane::ui::settings_window
