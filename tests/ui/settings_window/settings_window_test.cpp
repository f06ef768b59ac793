// The settings window on the virtual clock: the server list as drawn, the add form's checks,
// and switching and removing servers around the focus window, with the settings in a file of
// the test's own and the API clients' replacement recorded.

#include "src/ui/settings_window/settings_window.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/main/desktop_steps.hpp"
#include "src/ui/settings_window/settings_window_manager.hpp"
#include "tests/app/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::ui::settings_window {
namespace {

namespace fs = std::filesystem;
using app::settings::ServerEntry;
using app::settings::SettingsStore;
using app::state::testing::ShellTest;
using Calls = std::vector<std::string>;
using Kind = SettingsStatus::Kind;

kit::WindowOptions at(kit::Bounds bounds) {
  kit::WindowOptions options;
  options.bounds = bounds;
  return options;
}

class SettingsWindowTest : public ShellTest {
 protected:
  SettingsWindowTest() {
    // Opens the logger down to its lowest level, because one test looks for a debug line in the
    // captured log.
    logging::logger(kLog)->set_level(spdlog::level::trace);
    // The keys reach the window through the program's own key map.
    main::register_all_actions(app().actions());
    main::install_key_bindings(app());
  }

  // Settings with these servers and this active one, saved to the test's file.
  void use_servers(const std::vector<ServerEntry>& servers, std::size_t active) {
    // A new store begins with one default entry. The wanted servers are appended first and the
    // default removed from index 0 afterwards, so the list is never empty and the indices end up
    // equal to those in the argument. Only then can the active index be set.
    for (const auto& s : servers) ASSERT_TRUE(settings->add_server(s.name, s.url).ok());
    ASSERT_TRUE(settings->remove_server(0).ok());  // the default entry
    ASSERT_TRUE(settings->set_active_index(active).ok());
  }

  // Called while the fixture's members are being initialised, to build the manager. It takes the
  // address of the settings, so those must be declared before the manager.
  SettingsServices services() {
    SettingsServices s;
    s.state = &shell.state;
    s.settings = &*settings;
    s.reconnect = [this](std::string_view url, kit::App&) -> base::Result<void> {
      // Logged before the failure is decided, so a refused reconnection shows up in the recorded
      // calls as well.
      shell.log.add("reconnect(" + std::string(url) + ")");
      // Read at the time of the call, so a test can set the error after the window is open.
      if (reconnect_error) return base::fail(*reconnect_error);
      return {};
    };
    return s;
  }

  // Lets the window settle and draws it, because the helpers below find elements by their place in
  // the drawn frame. Without a source window the default placement is used.
  kit::WindowHandle<SettingsWindow> open() {
    auto opened = manager.open_or_focus_settings_window(nullptr, app());
    EXPECT_TRUE(opened.ok());
    auto h = *manager.window_handle();
    t.run_until_parked();
    t.draw(h);
    return h;
  }
  const SettingsWindow& view(kit::WindowHandle<SettingsWindow> h) {
    return app().read(*h.root(app()));
  }
  // Calls the view's methods directly, for cases that no drawn button can reach, such as an index
  // past the end of the list.
  template <typename F>
  void act(kit::WindowHandle<SettingsWindow> h, F&& fn) {
    (void)h.update_root(app(), [&](SettingsWindow& v, kit::Window&,
                                   kit::Context<SettingsWindow>& cx) { fn(v, cx); });
    t.run_until_parked();
    t.draw(h);
  }
  // Sends only the mouse-down, which is enough for the window's buttons. Fields are reached with
  // click(), which sends the whole click. Each helper redraws, since the next one may ask for an
  // element that has just appeared.
  void press(kit::WindowHandle<SettingsWindow> h, std::string_view id) {
    t.simulate_mouse_down(h, t.center_of(h, id));
    t.run_until_parked();
    t.draw(h);
  }
  void click(kit::WindowHandle<SettingsWindow> h, std::string_view id) {
    t.simulate_click(h, t.center_of(h, id));
    t.run_until_parked();
    t.draw(h);
  }
  void keys(kit::WindowHandle<SettingsWindow> h, std::string_view keys) {
    t.simulate_keystrokes(h, keys);
    t.run_until_parked();
    t.draw(h);
  }
  void type(kit::WindowHandle<SettingsWindow> h, std::string_view text) {
    t.simulate_text(h, text);
    t.run_until_parked();
    t.draw(h);
  }
  // Clicks into the field, selects what it holds and types over it.
  void type_into(kit::WindowHandle<SettingsWindow> h, bool url, const std::string& text) {
    // The old text has to be removed first, as the fields keep what was typed earlier, even after
    // the form was closed.
    click(h, url ? "url-input" : "name-input");
    keys(h, "cmd-a backspace");
    type(h, text);
  }
  std::string text_of(kit::WindowHandle<SettingsWindow> h, bool url) {
    return app().read(url ? view(h).url_input() : view(h).name_input()).editor().text();
  }
  // The servers as the settings file holds them.
  std::vector<ServerEntry> saved_servers() {
    // Reads the file afresh instead of asking the store, so a change that stayed in memory is not
    // mistaken for a saved one. It reads the original path even when a test has pointed the saves
    // elsewhere.
    auto saved = app::settings::load_settings(file);
    EXPECT_TRUE(saved.ok());
    return saved ? saved->servers : std::vector<ServerEntry>{};
  }
  // Puts the kind in front of the text so that one comparison covers both. An empty string means
  // that no status is shown.
  std::string status(kit::WindowHandle<SettingsWindow> h) {
    const auto& s = view(h).status_message();
    if (!s) return "";
    return (s->kind == Kind::Success ? "ok: " : "error: ") + s->text;
  }
  bool shown(kit::WindowHandle<SettingsWindow> h, std::string_view id) {
    return t.query(h).by_id(id) != nullptr;
  }

  ulvane::testing::TempDir dir;
  fs::path file = dir / "ulvane" / "app_settings.json";
  // Where the store saves. It starts as the normal file, and a test points it at an impossible
  // path to make the next save fail.
  fs::path target = file;
  // The store is given a function for the path, not the path itself, so changing the target after
  // construction takes effect. Both paths are declared above it because they have to exist when
  // the function is first asked.
  std::optional<SettingsStore> settings{std::in_place,
                                        [this]() -> base::Result<fs::path> { return target; }};
  // When set, the recorded reconnection fails with this text.
  std::optional<std::string> reconnect_error;
  // Declared after the settings, whose address it receives through services().
  SettingsWindowManager manager{services()};
  api::testing::LogCapture settings_log{logging::logger(kLog)};
};

// The row elements carry the server's index in their identifiers, so "use-1" belongs to "Work",
// the active one. "Local" is not active here, so its missing remove button has nothing to do with
// being in use.
TEST_F(SettingsWindowTest, ListsTheServersWithTheActiveOneMarked) {
  use_servers({{"Local", "http://localhost:3000"},
               {"Work", "http://work:3000"},
               {"Home", "http://home:3000"}},
              1);
  auto h = open();
  auto q = t.query(h);
  EXPECT_TRUE(q.has_text("Settings"));
  EXPECT_TRUE(q.has_text("Click \"Use\" to switch. Takes effect immediately."));
  EXPECT_TRUE(q.has_text("Work"));
  EXPECT_TRUE(q.has_text("http://home:3000"));
  EXPECT_TRUE(q.has_text("Active"));
  // The active row offers no "Use"; the local server has no "✕".
  EXPECT_TRUE(shown(h, "use-0"));
  EXPECT_FALSE(shown(h, "use-1"));
  EXPECT_TRUE(shown(h, "use-2"));
  EXPECT_FALSE(shown(h, "rm-0"));
  EXPECT_TRUE(shown(h, "rm-1"));
  EXPECT_TRUE(shown(h, "rm-2"));
  EXPECT_TRUE(shown(h, "add-server-btn"));
  EXPECT_FALSE(shown(h, "add-server-form"));
}

TEST_F(SettingsWindowTest, TheOnlyServerCannotBeRemovedFromTheWindow) {
  use_servers({{"Only", "http://only:3000"}}, 0);
  auto h = open();
  EXPECT_FALSE(shown(h, "rm-0"));
}

TEST_F(SettingsWindowTest, AServerIsAddedByClickingIntoTheFormTypingAndTabbing) {
  auto h = open();
  press(h, "add-server-btn");
  click(h, "name-input");
  type(h, "Work 工作");
  keys(h, "tab");
  type(h, "http://work:3000");
  // Shift-tab goes back to the name with its text selected; typing replaces it.
  keys(h, "shift-tab");
  type(h, "Home");
  EXPECT_EQ(text_of(h, false), "Home");
  EXPECT_EQ(text_of(h, true), "http://work:3000");
  // Tab goes round: from the URL to the name again.
  keys(h, "tab tab");
  EXPECT_TRUE(app().read(view(h).name_input()).focus_handle().is_focused(t.window(h)));
  click(h, "confirm-add-btn");

  EXPECT_TRUE(t.query(h).has_text("✓ Added \"Home\""));
  EXPECT_TRUE(t.query(h).has_text("http://work:3000"));
  EXPECT_FALSE(shown(h, "add-server-form"));
  // The replaced name is what gets saved, and the default server stays in front of the new one.
  const std::vector<ServerEntry> expected{{"Local", "http://localhost:3000"},
                                          {"Home", "http://work:3000"}};
  EXPECT_EQ(saved_servers(), expected);
}

TEST_F(SettingsWindowTest, AddFormChecksTheTextsBeforeSaving) {
  auto h = open();
  press(h, "add-server-btn");
  ASSERT_TRUE(shown(h, "add-server-form"));
  struct Case {
    std::string name, url, status;
  };
  for (const auto& c : std::vector<Case>{
           {"   ", "http://x", "error: Name and URL are required"},
           {"X", " \t ", "error: Name and URL are required"},
           {"X", "HTTP://x", "error: URL must start with http:// or https://"},
           {"X", "ftp://x", "error: URL must start with http:// or https://"},
           {"X", "localhost:3000", "error: URL must start with http:// or https://"},
       }) {
    type_into(h, false, c.name);
    type_into(h, true, c.url);
    press(h, "confirm-add-btn");
    EXPECT_EQ(status(h), c.status) << c.name << " / " << c.url;
    EXPECT_TRUE(shown(h, "add-server-form"));
  }
  // Still just the default server, so no refused text got into the store.
  EXPECT_EQ(settings->get_servers().size(), 1u);
  EXPECT_TRUE(t.query(h).has_text("✗ URL must start with http:// or https://"));

  // Cancel keeps the error line; "+ Add Server" clears it and shows the texts typed before.
  press(h, "cancel-add-btn");
  EXPECT_FALSE(shown(h, "add-server-form"));
  EXPECT_EQ(status(h), "error: URL must start with http:// or https://");
  press(h, "add-server-btn");
  EXPECT_EQ(status(h), "");
  // The last text typed is still there although the form was closed in between.
  EXPECT_EQ(text_of(h, true), "localhost:3000");
}

TEST_F(SettingsWindowTest, AddingStoresTrimmedTextsAndAllowsADuplicate) {
  auto h = open();
  press(h, "add-server-btn");
  for (int round = 0; round < 2; ++round) {
    type_into(h, false, "  Work 工作 ");
    // The ideographic space U+3000 is trimmed like an ordinary blank. The blank inside "Work 工作"
    // stays, since only the ends are trimmed.
    type_into(h, true, "\u3000 https://work:3000  ");
    press(h, "confirm-add-btn");
    EXPECT_EQ(status(h), "ok: Added \"Work 工作\"");
    EXPECT_FALSE(shown(h, "add-server-form"));
    // A successful add closes the form, so it must be opened again for the second round. After
    // that round it is left closed for the checks below.
    if (round == 0) press(h, "add-server-btn");
  }
  const std::vector<ServerEntry> expected{{"Local", "http://localhost:3000"},
                                          {"Work 工作", "https://work:3000"},
                                          {"Work 工作", "https://work:3000"}};
  EXPECT_EQ(saved_servers(), expected);
  EXPECT_TRUE(shown(h, "server-2"));
  EXPECT_TRUE(t.query(h).has_text("✓ Added \"Work 工作\""));
  // The inputs keep what was typed.
  EXPECT_EQ(text_of(h, false), "  Work 工作 ");
}

TEST_F(SettingsWindowTest, AFailedSaveOnAddIsShownAndTheFormStaysOpen) {
  auto h = open();
  press(h, "add-server-btn");
  // An ordinary file stands where the path needs a directory, so nothing can be written below it.
  // This works without changing any permissions.
  ulvane::testing::write_file(dir / "plain", "x");
  target = dir / "plain" / "app_settings.json";
  type_into(h, false, "Work");
  type_into(h, true, "http://work:3000");
  press(h, "confirm-add-btn");
  EXPECT_TRUE(status(h).starts_with("error: ")) << status(h);
  EXPECT_TRUE(shown(h, "add-server-form"));
  // The list in the window is unchanged too, so a server that could not be saved is not offered.
  EXPECT_EQ(view(h).servers().size(), 1u);
}

TEST_F(SettingsWindowTest, SwitchingClosesTheFocusWindowAroundTheReconnection) {
  use_servers({{"Local", "http://localhost:3000"}, {"Work", "http://work:3000"}}, 0);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  // Empties the log of the calls made during the set-up, so that the next take holds the switch
  // alone.
  shell.log.take();

  press(h, "use-1");
  // The order is the point. The focus window is closed before the client is replaced, the roots
  // are loaded after it so that they come from the new server, and the window is reopened only
  // once they are current.
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.close_window", "reconnect(http://work:3000)",
                   "focus.reload_focus_roots_model", "focus.open_or_focus_window"}));
  EXPECT_EQ(status(h), "ok: Switched to \"Work\"");
  EXPECT_EQ(view(h).active_index(), 1u);
  EXPECT_EQ(settings->get_active_index(), 1u);
  EXPECT_FALSE(shown(h, "use-1"));
  EXPECT_TRUE(shown(h, "use-0"));

  // The active row and an index past the list do nothing.
  press(h, "use-0");
  // The press above went back to "Local", so index 0 is now the active one. Its calls are dropped
  // here, and neither the active index nor index 7 in a list of two may add another.
  shell.log.take();
  act(h, [](SettingsWindow& v, auto& cx) {
    v.switch_to_server(0, cx);
    v.switch_to_server(7, cx);
  });
  EXPECT_EQ(shell.log.take(), Calls{});
}

TEST_F(SettingsWindowTest, ASwitchOpensOnlyTheWindowsThatWereOpenBeforeIt) {
  use_servers({{"Local", "http://localhost:3000"}, {"Work", "http://work:3000"}}, 0);
  auto h = open();
  shell.log.take();
  press(h, "use-1");
  // No window opens, but the roots are the new server's from now on.
  EXPECT_EQ(shell.log.take(),
            (Calls{"reconnect(http://work:3000)", "focus.reload_focus_roots_model"}));
  EXPECT_FALSE(shell.focus->open);

  // Hidden behind the shown main window: reopened, then hidden again with its roots shown in
  // the main window's focus panel.
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  shell.main->open = true;
  // Hides the focus window behind the main window. This needs both to be open, hence the order of
  // the three steps.
  ASSERT_TRUE(app::state::sync_focus_window_to_main(shell.state, app()).ok());
  shell.log.take();
  press(h, "use-0");
  const Calls calls = shell.log.take();
  // Guards the iterator arithmetic below, which needs at least four entries. Only the first four
  // calls and the last are fixed; what the main window's panel does in between is left open.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 4),
            (Calls{"focus.close_window", "reconnect(http://localhost:3000)",
                   "focus.reload_focus_roots_model", "focus.open_or_focus_window"}));
  EXPECT_EQ(calls.back(), "focus.hide_window");
  EXPECT_TRUE(shell.focus->open);
  EXPECT_FALSE(shell.focus->visible);

  // Behind a main window that exists but is hidden it stays on screen; only the hidden
  // window's panel is brought up to date.
  shell.main->shown = false;
  // Brings the focus window back on screen first, so that the switch starts with it visible and
  // has to leave it that way.
  app::state::surface_focus_window(shell.state, app());
  shell.log.take();
  press(h, "use-1");
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.close_window", "reconnect(http://work:3000)",
                   "focus.reload_focus_roots_model", "focus.open_or_focus_window",
                   "focus.get_or_init_focus_roots_model", "main.update_focus_panel"}));
  EXPECT_TRUE(shell.focus->visible);
}

// The new active index is already saved when the reconnection is tried, so a failure has to put
// the old index back in both the store and the view. The log shows one reconnection only: the old
// server is not connected to again. The roots are still reloaded and the focus window reopened.
TEST_F(SettingsWindowTest, AFailedReconnectionRestoresTheServerAndTheFocusWindow) {
  use_servers({{"Local", "http://localhost:3000"}, {"Work", "http://work:3000"}}, 0);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  shell.log.take();
  reconnect_error = "cannot build a client";
  press(h, "use-1");
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.close_window", "reconnect(http://work:3000)",
                   "focus.reload_focus_roots_model", "focus.open_or_focus_window"}));
  EXPECT_EQ(status(h), "error: cannot build a client");
  EXPECT_EQ(settings->get_active_index(), 0u);
  EXPECT_EQ(view(h).active_index(), 0u);
  EXPECT_TRUE(shell.focus->open);
}

// Saving comes before everything else in a switch. When it fails, the focus window is not closed
// and no reconnection is tried, so there is nothing to undo.
TEST_F(SettingsWindowTest, AFailedSaveOfTheActiveServerChangesNothing) {
  use_servers({{"Local", "http://localhost:3000"}, {"Work", "http://work:3000"}}, 0);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  shell.log.take();
  ulvane::testing::write_file(dir / "plain", "x");
  target = dir / "plain" / "app_settings.json";
  press(h, "use-1");
  EXPECT_TRUE(status(h).starts_with("error: Failed to save: ")) << status(h);
  EXPECT_EQ(shell.log.take(), Calls{});
  EXPECT_EQ(settings->get_active_index(), 0u);
}

// The active index is a position in the list, so removing index 1 moves "B" from 2 to 1 and the
// index has to follow. The removal goes through the same closing, reconnecting and reopening as a
// switch, even though "B" was the active server before.
TEST_F(SettingsWindowTest, RemovingAServerBeforeTheActiveOneKeepsItActive) {
  use_servers({{"Local", "http://localhost:3000"}, {"A", "http://a:3000"}, {"B", "http://b:3000"}},
              2);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  shell.log.take();
  press(h, "rm-1");
  EXPECT_EQ(status(h), "ok: Removed \"A\"");
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.close_window", "reconnect(http://b:3000)",
                   "focus.reload_focus_roots_model", "focus.open_or_focus_window"}));
  EXPECT_EQ(view(h).active_index(), 1u);
  EXPECT_EQ(view(h).servers()[1].name, "B");
  EXPECT_FALSE(shown(h, "rm-0"));
  EXPECT_FALSE(shown(h, "server-2"));
}

// The focus window is closed before the store gets to refuse the index, so the failure path has to
// open it again. There is no reconnection in the log, because the active server did not change.
TEST_F(SettingsWindowTest, ARefusedRemovalReopensTheFocusWindowItClosed) {
  use_servers({{"Local", "http://localhost:3000"}, {"A", "http://a:3000"}}, 0);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  shell.log.take();
  act(h, [](SettingsWindow& v, auto& cx) { v.remove_server_at(5, cx); });
  EXPECT_EQ(status(h), "error: Server index out of range");
  EXPECT_EQ(shell.log.take(), (Calls{"focus.close_window", "focus.reload_focus_roots_model",
                                     "focus.open_or_focus_window"}));
  EXPECT_TRUE(shell.focus->open);
  EXPECT_EQ(settings->get_servers().size(), 2u);
}

// With the lock poisoned the focus window cannot be asked about, so closing, reloading and
// reopening all drop out. The reconnection and the saved choice do not depend on that state and go
// ahead.
TEST_F(SettingsWindowTest, APoisonedStateLockSkipsTheFocusWindowButStillSwitches) {
  use_servers({{"Local", "http://localhost:3000"}, {"Work", "http://work:3000"}}, 0);
  ASSERT_TRUE(app::state::open_focus_window(shell.state, app()).ok());
  auto h = open();
  shell.log.take();
  shell.poison();
  press(h, "use-1");
  EXPECT_EQ(shell.log.take(), Calls{"reconnect(http://work:3000)"});
  EXPECT_EQ(status(h), "ok: Switched to \"Work\"");
  shell.state.clear_poison();
}

// Uses the program's real reconnection with an address where nothing is expected to listen.
// Building a client does not contact the server, so the switch succeeds and only the first request
// fails.
TEST_F(SettingsWindowTest, SwitchingToAServerThatDoesNotAnswerStillSwitches) {
  use_servers({{"Local", "http://localhost:3000"}, {"Gone", "http://127.0.0.1:1"}}, 0);
  SettingsServices real = services();
  real.reconnect = default_settings_services().reconnect;
  // Needs a manager of its own, as the fixture's was already built with the recording
  // reconnection.
  SettingsWindowManager real_manager{real};
  ASSERT_TRUE(real_manager.open_or_focus_settings_window(nullptr, app()).ok());
  auto h = *real_manager.window_handle();
  t.run_until_parked();
  t.draw(h);
  press(h, "use-1");
  EXPECT_EQ(status(h), "ok: Switched to \"Gone\"");
  EXPECT_EQ(view(h).active_index(), 1u);
  ASSERT_NE(cells().api_client(), nullptr);
  EXPECT_FALSE(cells().api_client()->get_cell(base::Uuid::generate_v4()).ok());
}

// The error line and the open form belong to the window's view, so they go with it. The manager
// still holds a handle to the closed window and notices only at the next opening, where it logs
// the stale reference and makes a new window.
TEST_F(SettingsWindowTest, EscapeClosesTheWindowAndTheNextOpeningStartsAfresh) {
  auto h = open();
  press(h, "add-server-btn");
  type_into(h, false, "   ");
  type_into(h, true, "x");
  press(h, "confirm-add-btn");
  ASSERT_NE(status(h), "");

  t.simulate_keystrokes(h, "escape");
  t.run_until_parked();
  EXPECT_EQ(app().window(h.id()), nullptr);

  auto again = open();
  EXPECT_NE(again.id(), h.id());
  EXPECT_EQ(status(again), "");
  EXPECT_FALSE(view(again).show_add_form());
  auto lines = settings_log.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "debug Settings window reference is stale, clearing"),
      lines.end());
}

TEST_F(SettingsWindowTest, ManagerKeepsOneWindowAndPlacesIt) {
  auto first = open();
  ASSERT_TRUE(manager.open_or_focus_settings_window(nullptr, app()).ok());
  // The second request returned the same window and, as the next checks show, left it the only one
  // and active.
  EXPECT_EQ(manager.window_handle()->id(), first.id());
  EXPECT_EQ(app().windows().size(), 1u);
  EXPECT_TRUE(t.platform_window(first).is_active());

  const auto& options = t.platform_window(first).options();
  EXPECT_EQ(options.bounds, (kit::Bounds{{400, 250}, {480, 320}}));
  EXPECT_EQ(options.min_size, (kit::Size{400, 280}));
  EXPECT_EQ(options.title, "Settings");
  EXPECT_EQ(options.kind, kit::WindowKind::Normal);

  // Centred on the display that shows the source window, not the first one.
  t.platform().set_displays({{1, {{0, 0}, {1920, 1080}}}, {2, {{1920, 0}, {1280, 1024}}}});
  // Its left edge at 2000 lies between 1920 and 3200, so this window is on the second display.
  auto source = t.open_window<SettingsWindow>(
      [&](kit::Window&, kit::App& a) {
        return a.new_entity<SettingsWindow>(
            [&](kit::Context<SettingsWindow>& cx) { return SettingsWindow(services(), cx); });
      },
      at({{2000, 100}, {300, 300}}));
  auto placed = settings_window_options(&t.window(source), app());
  // Half of the space left over on each side: (1280 - 480) / 2 = 400 from the display's left edge
  // at 1920, and (1024 - 320) / 2 = 352 from its top.
  EXPECT_EQ(placed.bounds, (kit::Bounds{{1920 + 400, 352}, {480, 320}}));
}

}  // namespace
}  // namespace ulvane::ui::settings_window
