// The windows as the user meets them, over the program as start-up assembles it: server
// switches from the settings window with the focus roots of each server checked on the
// servers themselves, quick capture with the main window hidden or shown, cell links opened
// while the focus window exists, and where the settings window opens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/app/settings/app_settings.hpp"
#include "src/app/url_handler/url_queue.hpp"
#include "src/main/url_task.hpp"
#include "tests/support/program_fixture.hpp"
#include "tests/support/test_server.hpp"

namespace ulvane::testing {
namespace {

using base::Uuid;
using Paths = std::vector<std::vector<Uuid>>;

// A loopback port nothing listens on (until a server is started there).
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class WindowsTest : public ProgramTest {
 protected:
  WindowsTest() { reset_settings(); }
  ~WindowsTest() override { reset_settings(); }

  static void reset_settings() {
    auto& settings = app::settings::app_settings();
    (void)settings.set_active_index(0);
    while (settings.get_servers().size() > 1) (void)settings.remove_server(1);
  }

  // A cell and the saved focus roots on a server other than the program's own.
  static Uuid cell_on(const std::string& url, const std::string& text) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.content = text;
    EXPECT_TRUE(api::ApiClient::create(url)->save_cell_records({record}).ok());
    return record.id;
  }
  static void save_roots_on(const std::string& url, const Paths& paths) {
    api::Json config = {{"root_paths", api::Json::array()}};
    for (const auto& path : paths) {
      api::Json ids = api::Json::array();
      for (const auto& id : path) ids.push_back(id.to_string());
      config["root_paths"].push_back(ids);
    }
    ASSERT_TRUE(api::ApiClient::create(url)->save_app_data("focus_window_config", config).ok());
  }
  static Paths roots_on(const std::string& url) {
    auto saved = api::ApiClient::create(url)->get_app_data("focus_window_config");
    EXPECT_TRUE(saved.ok());
    Paths paths;
    if (!saved.ok() || !*saved) return paths;
    for (const auto& path : (**saved)["root_paths"]) {
      paths.emplace_back();
      for (const auto& id : path) paths.back().push_back(*Uuid::parse(id.get<std::string>()));
    }
    return paths;
  }

  // The main window's close key: it hides, and the focus window takes the screen.
  void hide_main_window() {
    press("cmd-w");
    ASSERT_FALSE(shown(main_window()));
    ASSERT_TRUE(shown(focus_window()));
  }
  // Settings from the focus window's key, after a click that gives it the keyboard.
  kit::AnyWindowHandle open_settings_from_focus_window() {
    click_at(*focus_window(), {200, 20});
    press("cmd-,");
    auto settings = settings_window();
    EXPECT_TRUE(settings && shown(settings));
    return *settings;
  }
  // Quick capture as F1 brings it, over `selected` as the text selected elsewhere.
  kit::AnyWindowHandle quick_capture(const std::string& selected) {
    app::window::init_without_window(
        state(), t.app(), [selected]() -> base::Result<std::string> { return selected; });
    app::window::show_create_cell_popup(state());
    std::optional<kit::AnyWindowHandle> popup;
    EXPECT_TRUE(settle_until([&] {
      for (auto* w : t.platform().open_windows())
        if (t.query(kit::AnyWindowHandle(w->id())).by_id("popup-focus-btn"))
          popup = kit::AnyWindowHandle(w->id());
      return popup.has_value();
    }));
    return *popup;
  }
  std::vector<kit::AnyWindowHandle> on_screen() {
    std::vector<kit::AnyWindowHandle> out;
    for (auto* w : t.platform().open_windows())
      if (w->is_visible()) out.emplace_back(w->id());
    return out;
  }
};

TEST_F(WindowsTest, AServerSwitchNeverWritesOneServersFocusRootsIntoAnother) {
  const Uuid a_root = cell("root of A");
  save_roots_on(server_url(), {{a_root}});
  // B is down at the switch; its database holds roots of its own, written while it ran elsewhere.
  static const auto b_data = start_test_server("ulvane-windows-b");
  const Uuid b_root = cell_on(b_data.url, "root of B");
  save_roots_on(b_data.url, {{b_root}});
  const std::uint16_t b_port = free_port();
  const std::string b_url = fmt::format("http://127.0.0.1:{}", b_port);
  static const auto c = start_test_server("ulvane-windows-c");
  const Uuid c_root = cell_on(c.url, "root of C");
  save_roots_on(c.url, {{c_root}});
  ASSERT_TRUE(app::settings::app_settings().add_server("B", b_url).ok());
  ASSERT_TRUE(app::settings::app_settings().add_server("C", c.url).ok());
  start();

  hide_main_window();
  ASSERT_TRUE(draws(*focus_window(), "root of A"));
  auto settings = open_settings_from_focus_window();
  click_id(settings, "use-1");
  // Nothing of A's is shown for B, and the focus window is still on screen.
  ASSERT_TRUE(shown(focus_window()));
  EXPECT_FALSE(draws(*focus_window(), "root of A"));

  ASSERT_TRUE(ulv_server::http::start_web_server_and_wait(b_data.db_path, b_port, std::nullopt));
  click_id(settings, "use-2");
  ASSERT_TRUE(shown(focus_window()));
  EXPECT_TRUE(draws(*focus_window(), "root of C"));
  EXPECT_EQ(roots_on(server_url()), (Paths{{a_root}}));
  EXPECT_EQ(roots_on(b_url), (Paths{{b_root}}));
  EXPECT_EQ(roots_on(c.url), (Paths{{c_root}}));

  // Back to B, now up: its own root, which closing the window saves back unchanged.
  click_id(settings, "use-1");
  EXPECT_TRUE(draws(*focus_window(), "root of B"));
  click_id(settings, "use-0");
  EXPECT_TRUE(draws(*focus_window(), "root of A"));
  EXPECT_EQ(roots_on(b_url), (Paths{{b_root}}));
  EXPECT_EQ(roots_on(c.url), (Paths{{c_root}}));
}

TEST_F(WindowsTest, ASwitchMadeWhileTheFocusWindowIsClosedShowsTheNewServersRoots) {
  const Uuid a_root = cell("root of A");
  save_roots_on(server_url(), {{a_root}});
  static const auto c = start_test_server("ulvane-windows-closed-c");
  const Uuid c_root = cell_on(c.url, "root of C");
  save_roots_on(c.url, {{c_root}});
  ASSERT_TRUE(app::settings::app_settings().add_server("C", c.url).ok());
  start();

  // The switch is made from the main window, with no focus window on screen.
  ASSERT_FALSE(shown(focus_window()));
  press("cmd-,");
  auto settings = settings_window();
  ASSERT_TRUE(settings && shown(settings));
  click_id(*settings, "use-1");
  press("escape");
  ASSERT_FALSE(shown(settings_window()));

  // Back in the main window with a click, its close key hides it and brings up the focus window.
  click_at(*main_window(), {600, 500});
  hide_main_window();
  EXPECT_TRUE(draws(*focus_window(), "root of C"));
  EXPECT_FALSE(draws(*focus_window(), "root of A"));
  EXPECT_EQ(roots_on(server_url()), (Paths{{a_root}}));
  EXPECT_EQ(roots_on(c.url), (Paths{{c_root}}));
}

TEST_F(WindowsTest, QuickCaptureWithTheMainWindowHiddenKeepsTheFocusWindowOnScreen) {
  const Uuid root = cell("focused root");
  save_roots_on(server_url(), {{root}});
  start();
  hide_main_window();

  auto popup = quick_capture("captured while hidden");
  click_id(popup, "popup-focus-btn");
  ASSERT_TRUE(settle_until([&] { return draws(*focus_window(), "captured while hidden"); }));
  EXPECT_TRUE(shown(focus_window()));
  EXPECT_FALSE(shown(main_window()));
  auto hits = api().search_with_type("captured while hidden", "exact_ci_root_priority", 5);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(roots_on(server_url()), (Paths{{root}, {(*hits)[0].id}}));
}

TEST_F(WindowsTest, QuickCaptureSearchOpensTheSearchOfTheShownMainWindow) {
  start();
  ASSERT_TRUE(shown(main_window()));
  auto popup = quick_capture("needle");
  click_id(popup, "popup-search-btn");
  ASSERT_TRUE(settle_until([&] { return drawn(*main_window()).by_id("search-panel") != nullptr; }));
  EXPECT_TRUE(t.platform().window(main_window()->id())->is_active());
}

TEST_F(WindowsTest, ACellLinkJumpsInTheFocusWindowAndBringsItToTheFront) {
  const Uuid parent = cell("linked parent");
  const Uuid child = cell("linked child", parent);
  const Uuid loose = cell("unrelated cell");
  save_roots_on(server_url(), {{parent}});
  start();
  app::url_handler::UrlQueue queue;
  main::start_url_queue_task(t.app(), state(), *queue.take_receiver());
  auto open_link = [&](const Uuid& id) {
    queue.queue_url("ulvane://cell/" + id.to_string());
    t.advance(kit::Duration(100));
    settle();
  };
  hide_main_window();
  auto focus = *focus_window();
  // The focus window's close brings the main window back in front and hides the focus window;
  // then another program (the browser) takes the keyboard and opens the link.
  click_at(focus, {200, 20});
  press("cmd-w");
  ASSERT_FALSE(shown(focus_window()));
  ASSERT_TRUE(shown(main_window()));
  t.platform().make_active(nullptr);

  open_link(child);
  ASSERT_TRUE(shown(focus_window()));
  EXPECT_TRUE(t.platform().window(focus.id())->is_active());
  EXPECT_TRUE(draws(focus, "linked child"));
  auto m = std::dynamic_pointer_cast<ui::focus_window::FocusWindowManager>(managers().focus);
  auto selected = [&] { return *m->focused_path(t.app()); };
  ASSERT_TRUE(selected());
  EXPECT_EQ(selected()->path, (std::vector<Uuid>{parent, child}));

  // A cell under no root becomes a root.
  open_link(loose);
  EXPECT_TRUE(draws(focus, "unrelated cell"));
  EXPECT_EQ(selected()->path, std::vector<Uuid>{loose});
  // Each jump was pushed on the history: back goes to the child, then to where it started.
  press("ctrl-o");
  EXPECT_EQ(selected()->path, (std::vector<Uuid>{parent, child}));
}

TEST_F(WindowsTest, TheSettingsWindowNamesTheLocalServerByItsRealPortAndOpensAboveAll) {
  const Uuid a_root = cell("root of the local server");
  save_roots_on(server_url(), {{a_root}});
  static const auto other = start_test_server("ulvane-windows-other");
  ASSERT_TRUE(app::settings::app_settings().add_server("Other", other.url).ok());
  ASSERT_TRUE(app::settings::app_settings().set_active_index(1).ok());
  start();
  hide_main_window();
  EXPECT_FALSE(draws(*focus_window(), "root of the local server"));
  auto settings = open_settings_from_focus_window();
  // Above the focus window, which floats above ordinary windows, and a dialog of it.
  const auto& options = t.platform().window(settings.id())->options();
  EXPECT_TRUE(options.keep_above);
  EXPECT_EQ(options.parent, focus_window()->id());

  const std::string local = "http://localhost:" + server_url().substr(server_url().rfind(':') + 1);
  EXPECT_TRUE(draws(settings, local));
  EXPECT_FALSE(draws(settings, "http://localhost:3000"));
  click_id(settings, "use-0");
  EXPECT_TRUE(draws(settings, "✓ Switched to \"Local\""));
  EXPECT_TRUE(draws(*focus_window(), "root of the local server"));
}

TEST_F(WindowsTest, TheFocusWindowStatusBarFitsOnOneLineAtItsWidth) {
  api::CellRecord record;
  record.id = Uuid::generate_v4();
  record.content = "a root whose figures fill the bar: children, characters, times";
  record.creator = "somebody with a long name";
  ASSERT_TRUE(api().save_cell_records({record}).ok());
  cell("first child", record.id);
  cell("second child", record.id);
  save_roots_on(server_url(), {{record.id}});
  start();
  hide_main_window();
  auto focus = *focus_window();
  click_at(focus, {200, 20});  // the keys to the window, and the root's row selected
  if (!draws(focus, "2 children")) press("j");
  ASSERT_TRUE(settle_until([&] { return draws(focus, "2 children"); }));

  const float width = t.platform().window(focus.id())->bounds().size.width;
  const auto* bar = drawn(focus).by_id("focus-status-bar");
  ASSERT_TRUE(bar);
  const kit::Bounds row = bar->layout.bounds;
  EXPECT_LE(row.right(), width);
  // Every label on the bar's one line, whole, inside the window.
  std::vector<std::string> labels;
  for (const auto* n : drawn(focus).all()) {
    if (n->text().empty() || !row.contains(n->layout.bounds.center())) continue;
    labels.push_back(n->text());
    const kit::Bounds b = n->layout.bounds;
    EXPECT_LT(b.size.height, 1.5f * 12) << n->text() << " wraps";
    EXPECT_NEAR(b.center().y, row.center().y, 1) << n->text();
    EXPECT_LE(b.right(), width) << n->text() << " runs out of the window";
  }
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels[0], "2 children");
  EXPECT_TRUE(labels[2].ends_with(" 字")) << labels[2];
}

}  // namespace
}  // namespace ulvane::testing
