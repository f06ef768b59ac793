#pragma once
// The program as a user meets it, without a display: start-up's own steps (the key map as
// start-up builds it, the window managers, the main window opened the way start-up opens it)
// on a headless platform, over a real server running in-process on the configured database.
// Only the X11 services (hot key, input listener, PRIMARY, the system clipboard's watch) are
// left out; their callers are reached through windows and keys here.
//
// Each test runs in a process of its own (as CTest runs them): the server, the configuration
// and some of the client's state are the process's.
//
// Tests drive it only as a person does: keys typed into the window that has the keyboard,
// text, clicks and drags on elements found by id or text. They check what is drawn and what
// the server holds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/headless/headless_platform.hpp"
#include "kit/headless/test_app.hpp"
#include "server/src/http/server.hpp"
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "src/api/client.hpp"
#include "src/app/state/global_state.hpp"
#include "src/app/window/window.hpp"
#include "src/config/config.hpp"
#include "src/main/desktop_steps.hpp"
#include "src/main/window_managers.hpp"
#include "src/ui/focus_window/manager.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/settings_window/settings_window_manager.hpp"
#include "tests/ui/main_window/fixture.hpp"

namespace ulvane::testing {

using base::Uuid;

namespace program_detail {

// One home folder, configuration and server per test process: the configuration can be set
// only once, and the server keeps its port for the client's whole life.
struct ProcessSetup {
  std::string home;
  std::string db_path;
  std::uint16_t port = 0;
};

inline const ProcessSetup& process_setup() {
  // Never destroyed: the folder is removed at exit, after static objects are gone.
  static const ProcessSetup& setup = *[] {
    auto* made = new ProcessSetup;
    ProcessSetup& s = *made;
    std::string dir = (std::filesystem::temp_directory_path() / "ulvane-program-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    s.home = dir;
    setenv("HOME", dir.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(process_setup().home, ec);
    });
    auto config = config::Config::create_in(dir, false);
    if (!config) throw std::runtime_error(fmt::format("{}", config.error()));
    s.db_path = config->database_path.string();
    if (auto stored = config::init_config(std::move(*config)); !stored)
      throw std::runtime_error(fmt::format("{}", stored.error()));
    auto started = ulv_server::http::start_web_server_and_wait(s.db_path, 0, std::nullopt);
    if (!started) throw std::runtime_error(fmt::format("{}", started.error()));
    s.port = started->port;
    return made;
  }();
  return setup;
}

// Start-up's steps with the X11 services left out; the server is already running.
class HeadlessSteps : public main::DesktopSteps {
 public:
  HeadlessSteps(app::state::SharedState& state, std::uint16_t port)
      : DesktopSteps(state, port), state_(state), port_(port) {}

  base::Result<void> start_web_server(std::uint16_t, std::optional<std::string>) override {
    return {};
  }
  void install_window_managers(app::state::GlobalState& fields, kit::App&) override {
    main::install_window_managers(fields, state_, no_selection, port_);
  }
  void start_clipboard_monitoring(kit::App&) override {}
  base::Result<void> start_input_listener() override { return {}; }
  void init_window_requests(kit::App& app) override {
    app::window::init_without_window(state_, app, no_selection);
  }
  void init_hotkey(kit::App&, bool) override {}
  void start_selection_capture(kit::App&) override {}

 private:
  static base::Result<std::string> no_selection() { return std::string(); }
  app::state::SharedState& state_;
  std::uint16_t port_;
};

}  // namespace program_detail

// True when `node` or anything below it draws `text`.
inline bool holds_text(const kit::Node& node, std::string_view text) {
  if (node.kind == kit::Node::Kind::Text && node.text() == text) return true;
  for (const auto& child : node.children)
    if (holds_text(*child, text)) return true;
  return false;
}

// Painted and named with `prefix` first: rows scrolled out of the list are not drawn.
inline bool id_starts(const kit::Node& node, std::string_view prefix) {
  return node.layout.painted && node.id.rfind(prefix, 0) == 0;
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest()
      : setup_(program_detail::process_setup()),
        url_(fmt::format("http://127.0.0.1:{}", setup_.port)),
        api_(*api::ApiClient::create(url_)) {
    reset_state();
  }
  ~ProgramTest() override { reset_state(); }

  // Runs start-up; call after putting in place what the program should find at start. The
  // program talks to the server on `port` (a proxy in front of it, say), else directly.
  void start(std::optional<std::uint16_t> port = std::nullopt) {
    main::register_all_actions(t.app().actions());
    program_detail::HeadlessSteps steps(state(), port.value_or(setup_.port));
    std::ostringstream err;
    auto stopped = main::start_gui(steps, false, t.app(), state(), err);
    ASSERT_FALSE(stopped) << err.str();
    settle();
  }

  static app::state::SharedState& state() { return app::state::global_state(); }
  app::state::Managers managers() { return *app::state::managers(state()); }

  // ---- windows
  std::optional<kit::AnyWindowHandle> main_window() {
    auto m = std::dynamic_pointer_cast<ui::main_window::MainWindowManager>(managers().main);
    if (!m || !m->window()) return std::nullopt;
    return *m->window();
  }
  std::optional<kit::AnyWindowHandle> focus_window() {
    auto m = std::dynamic_pointer_cast<ui::focus_window::FocusWindowManager>(managers().focus);
    if (!m || !m->window_handle()) return std::nullopt;
    return *m->window_handle();
  }
  std::optional<kit::AnyWindowHandle> settings_window() {
    auto m =
        std::dynamic_pointer_cast<ui::settings_window::SettingsWindowManager>(managers().settings);
    if (!m || !m->window_handle()) return std::nullopt;
    return *m->window_handle();
  }
  // The window the keyboard goes to, as the platform tells it.
  std::optional<kit::AnyWindowHandle> key_window() {
    for (auto* w : t.platform().open_windows())
      if (w->is_active() && w->is_visible()) return kit::AnyWindowHandle(w->id());
    return std::nullopt;
  }
  bool shown(std::optional<kit::AnyWindowHandle> h) {
    if (!h) return false;
    auto* w = t.platform().window(h->id());
    return w && !w->closed() && w->is_visible();
  }

  // ---- input, as a person gives it
  // Keys go to the window that has the keyboard; a test that expects them to reach a window
  // that does not have it fails here rather than typing into it anyway.
  void press(std::string_view keys) {
    auto w = key_window();
    ASSERT_TRUE(w) << "no window has the keyboard for \"" << keys << "\"";
    t.simulate_keystrokes(*w, keys);
    settle();
  }
  // Typed text: letters, digits and spaces go key by key through the key map, as a keyboard
  // sends them (so a binding that would eat a letter shows here); other characters arrive as
  // an input method commits them.
  void type(std::string_view text) {
    auto w = key_window();
    ASSERT_TRUE(w) << "no window has the keyboard for typed text";
    std::string committed;
    auto commit = [&] {
      if (committed.empty()) return;
      t.simulate_text(*w, committed);
      committed.clear();
    };
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      std::string key;
      if (c == ' ')
        key = "space";
      else if (std::isdigit(u) || std::islower(u))
        key = std::string(1, c);
      else if (std::isupper(u))
        key = "shift-" + std::string(1, static_cast<char>(std::tolower(u)));
      if (key.empty()) {
        committed += c;
        continue;
      }
      commit();
      t.simulate_keystrokes(*w, key);
      t.run_until_parked();
    }
    commit();
    settle();
  }
  // A click activates the window it lands in, as the window manager does.
  void click_at(kit::AnyWindowHandle w, kit::Point p, kit::MouseButton b = kit::MouseButton::Left,
                int clicks = 1) {
    t.platform().make_active(t.platform().window(w.id()));
    t.simulate_click(w, p, b, {}, clicks);
    settle();
  }
  void click_id(kit::AnyWindowHandle w, std::string_view id,
                kit::MouseButton b = kit::MouseButton::Left) {
    const auto* n = t.query(w).by_id(id);
    ASSERT_TRUE(n) << "nothing drawn with the id " << id;
    click_at(w, n->layout.clip.center(), b);
  }
  void click_text(kit::AnyWindowHandle w, std::string_view text,
                  kit::MouseButton b = kit::MouseButton::Left, int clicks = 1) {
    const auto* n = t.query(w).by_text(text);
    ASSERT_TRUE(n) << "nothing drawn with the text \"" << text << "\"";
    click_at(w, n->layout.clip.center(), b, clicks);
  }
  void drag(kit::AnyWindowHandle w, kit::Point from, kit::Point to) {
    t.platform().make_active(t.platform().window(w.id()));
    t.simulate_drag(w, from, to);
    settle();
  }

  // Where the keys of the window go, innermost last: for failure messages.
  std::string key_contexts(kit::AnyWindowHandle w) {
    std::string out;
    for (const auto& c : t.window(w).context_stack()) out += "[" + c.text() + "]";
    return out;
  }

  // ---- what is drawn
  kit::ElementQuery drawn(kit::AnyWindowHandle w) { return t.query(w); }
  bool draws(kit::AnyWindowHandle w, std::string_view text) { return t.query(w).has_text(text); }

  // Runs queued work and draws every window that asked for a frame.
  void settle() {
    t.run_until_parked();
    for (auto* w : t.platform().open_windows()) t.draw_if_dirty(kit::AnyWindowHandle(w->id()));
  }
  // Work from other threads (the event stream) arrives when it arrives, and waiting lets the
  // program's timers (a search after typing stops) fall due: settle, moving the virtual clock
  // on, until `done` holds. The bound only ends a test that would otherwise hang.
  bool settle_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      t.advance(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // ---- data the program finds (made outside it, through the API and the database file)
  Uuid cell(const std::string& text, std::optional<Uuid> parent = std::nullopt) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.content = text;
    record.parent_id = parent;
    EXPECT_TRUE(api_.save_cell_records({record}).ok());
    return record.id;
  }
  ui::main_window::testing::LocalDb& db() { return db_; }
  Uuid page(const std::string& title, const std::vector<Uuid>& roots = {}) {
    auto conn = db_.connect();
    auto made = ulv_server::queries::create_page(conn, title, std::nullopt);
    EXPECT_TRUE(made.ok());
    for (const auto& root : roots)
      EXPECT_TRUE(ulv_server::queries::add_page_root(conn, *made, root).ok());
    return *made;
  }
  // The page the main window opens at start, as the last session left it.
  void last_opened(const Uuid& page) {
    auto conn = db_.connect();
    nlohmann::ordered_json value = {{"current_page_id", page.to_string()}};
    EXPECT_TRUE(ulv_server::queries::save_app_data(
                    conn, std::string(ui::main_window::kCurrentPageKey), value)
                    .ok());
  }
  std::vector<Uuid> roots_of(const Uuid& page) {
    auto conn = db_.connect();
    return *ulv_server::queries::get_page_roots(conn, page);
  }
  std::optional<std::string> content_of(const Uuid& id) {
    auto got = api_.get_cell(id);
    if (!got || !*got) return std::nullopt;
    return (*got)->content;
  }
  api::ApiClient& api() { return api_; }
  const std::string& server_url() const { return url_; }
  std::uint16_t server_port() const { return setup_.port; }
  const std::string& home() const { return setup_.home; }

  kit::TestApp t;

 private:
  // The process-wide state outlives a test; each starts with none of the last one's windows.
  static void reset_state() {
    if (auto guard = state().lock()) **guard = app::state::GlobalState{};
  }

  const program_detail::ProcessSetup& setup_;
  std::string url_;
  api::ApiClient api_;
  ui::main_window::testing::LocalDb db_{program_detail::process_setup().db_path};
};

}  // namespace ulvane::testing
