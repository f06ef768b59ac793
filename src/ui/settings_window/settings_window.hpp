#pragma once
// The settings window's view: the configured servers with the active one marked, "Use" to
// switch, "✕" to remove, and a form to add one. A switch or a removal takes effect at once:
// the focus window is closed so that it saves its roots through the old server, the API
// clients are replaced, and the focus window is opened again (only when it was open before)
// with the roots of the new server. Outcomes show in the status line under the form.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/settings/app_settings.hpp"
#include "src/app/state/global_state.hpp"

namespace ulvane::ui::settings_window {

inline constexpr const char* kLog = "ulvane::ui::settings_window";
inline constexpr std::string_view kKeyContext = "SettingsWindow";

// What the view changes outside itself. The defaults are the process-wide ones.
struct SettingsServices {
  app::state::SharedState* state = nullptr;
  app::settings::SettingsStore* settings = nullptr;
  // Replaces the API clients (the process-wide one and the cell manager's) for `url`.
  std::function<base::Result<void>(std::string_view url, kit::App&)> reconnect;
  // The port the local server listens on; its usual URL in the list means that port.
  std::uint16_t local_port = app::settings::kLocalServerPort;
};
SettingsServices default_settings_services();

// Tab and shift-tab: the add form's next and previous field.
struct FocusNextField : kit::ActionOf<FocusNextField> {
  static constexpr std::string_view action_name = "settings_window::FocusNextField";
};
struct FocusPreviousField : kit::ActionOf<FocusPreviousField> {
  static constexpr std::string_view action_name = "settings_window::FocusPreviousField";
};

struct SettingsStatus {
  enum class Kind { Success, Error };
  Kind kind;
  std::string text;
  friend bool operator==(const SettingsStatus&, const SettingsStatus&) = default;
};

class SettingsWindow {
 public:
  SettingsWindow(SettingsServices services, kit::Context<SettingsWindow>& cx);

  kit::Element render(kit::Window& window, kit::Context<SettingsWindow>& cx);

  void on_close_settings_window(const actions::CloseSettingsWindow&, kit::Window& window,
                                kit::Context<SettingsWindow>& cx);
  void switch_to_server(std::size_t index, kit::Context<SettingsWindow>& cx);
  void remove_server_at(std::size_t index, kit::Context<SettingsWindow>& cx);
  void open_add_form(kit::Context<SettingsWindow>& cx);
  void cancel_add_form(kit::Context<SettingsWindow>& cx);
  void confirm_add_server(kit::Context<SettingsWindow>& cx);
  void refresh_servers();
  // Moves the focus to the form's next (or previous) field, around from the last to the
  // first, with its text selected.
  void focus_field(bool forward, kit::Window& window, kit::Context<SettingsWindow>& cx);

  const std::optional<SettingsStatus>& status_message() const { return status_message_; }
  const std::vector<app::settings::ServerEntry>& servers() const { return servers_; }
  std::size_t active_index() const { return active_index_; }
  bool show_add_form() const { return show_add_form_; }
  const kit::Entity<kit::editor::EditorView>& name_input() const { return name_input_; }
  const kit::Entity<kit::editor::EditorView>& url_input() const { return url_input_; }
  // Held by the root, so that the window's keys apply before an input has the focus.
  const kit::FocusHandle& focus_handle() const { return focus_handle_; }

 private:
  // Closes the focus window before a switch; true when one was open (hidden counts).
  bool close_focus_window(kit::App& app);
  // The focus roots follow the server now in use; the focus window opens again when it was
  // open before, hidden again behind a shown main window. A failure is logged with
  // `failure_line`.
  void reopen_focus_window(bool was_open, const char* failure_line, kit::App& app);
  std::string reachable(std::string_view url) const {
    return app::settings::reachable_server_url(url, services_.local_port);
  }
  void set_status(SettingsStatus::Kind kind, std::string text, kit::Context<SettingsWindow>& cx);
  kit::Element server_row(std::size_t index, kit::Context<SettingsWindow>& cx);
  kit::Element add_area(kit::Context<SettingsWindow>& cx);

  SettingsServices services_;
  std::optional<SettingsStatus> status_message_;
  std::vector<app::settings::ServerEntry> servers_;
  kit::Entity<kit::editor::EditorView> name_input_;
  kit::Entity<kit::editor::EditorView> url_input_;
  std::size_t active_index_ = 0;
  bool show_add_form_ = false;
  kit::FocusHandle focus_handle_ = kit::FocusHandle::create();
};

// Escape closes the settings window; tab and shift-tab move between the form's fields.
void init_settings_window_key_bindings(kit::App& app);

}  // namespace ulvane::ui::settings_window
