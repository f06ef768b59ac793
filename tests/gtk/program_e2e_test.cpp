// The real `ulvane` on the tests' X server under openbox, driven from outside with xdotool and
// xclip and read back through its HTTP API, its log and the screen. Each test has a HOME, a
// runtime folder and a server port of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/gtk/tests/window_manager.hpp"
#include "kit/gtk/tests/x_harness.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/api/client.hpp"
#include "src/migration/duckdb.hpp"
#include "server/src/http/server.hpp"
#include "tests/support/test_server.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::program_test {
namespace {

using kit::gtk_test::count_pixels;
using kit::gtk_test::Rgb;
using ulvane::testing::ProgramEnv;
using ulvane::testing::ProgramRun;
using ulvane::testing::RunningProgram;
using ulvane::testing::TempDir;
using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A loopback socket that holds a port; with `listening` it also accepts connections into its
// backlog and never answers them.
class PortHolder {
 public:
  explicit PortHolder(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 64), 0);
    }
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The window manager for these tests, when the run did not start one already.
kit::gtk_test::WindowManager& own_window_manager() {
  static kit::gtk_test::WindowManager wm;
  return wm;
}

class ProgramE2E : public kit::gtk_test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (kit::gtk_test::window_manager().empty()) {
      static bool started = own_window_manager().start();
      ASSERT_TRUE(started) << own_window_manager().error();
    }
    // A free port: taken from the system, then let go for the program.
    PortHolder free(false);
    port_ = free.port();
  }
  void TearDown() override {
    program_.reset();
    GtkTest::TearDown();
  }

  ProgramEnv env() const {
    return {{"HOME", home_.path().string()},
            {"USERPROFILE", std::nullopt},
            {"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"ULVANE_PORT", std::to_string(port_)},
            {"ULVANE_LOG", "ulvane=info,url_protocol=info"},
            {"ULVANE_CLIENT", ULVANE_PROGRAM},
            // xdg-open's own lookup, in this HOME alone.
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_DATA_DIRS", home_.path().string() + "/.local/share:/usr/share"},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"DESKTOP_SESSION", std::nullopt}};
  }
  std::filesystem::path data_dir() const { return home_.path() / ".kestrove" / "ulvane"; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

  // Starts the client and waits for its main window; the window's X id.
  unsigned long start() {
    started_at_ = Clock::now();
    program_.emplace(ULVANE_PROGRAM, std::vector<std::string>{}, env(), home_.path());
    return main_window();
  }
  // start(), then waits until the main window is the active one; 0 after a failure.
  unsigned long start_active() {
    const unsigned long window = start();
    if (window == 0) return 0;
    if (!wait_for([&] { return active_window() == window; }, "the main window active")) return 0;
    return window;
  }
  // The visible main window, waited for.
  unsigned long main_window() {
    auto found = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Ulvane$"});
    if (!found || found->empty()) {
      ADD_FAILURE() << "no main window";
      return 0;
    }
    return std::stoul(*found);
  }
  // Closes the main window and waits for the focus window it hands over to; its X id.
  unsigned long hand_over_to_focus_window(unsigned long main) {
    kit::gtk_test::request_close(main);
    // A window that goes away during a search makes xdotool fail: it is asked again.
    std::optional<std::string> found;
    if (!wait_for(
            [&] {
              found = run_program({"sh", "-c",
                                   "xdotool search --onlyvisible --name '^Ulvane Focus$' "
                                   "2>/dev/null || true"});
              return found && !found->empty();
            },
            "the focus window after the main window closed"))
      return 0;
    return std::stoul(found->substr(0, found->find('\n')));
  }
  // Starts the program, closes the main window, clicks into the focus window it hands over to
  // and presses cmd-, there: the focus window's and the settings window's X ids.
  void open_settings_from_focus_window(unsigned long& focus, unsigned long& settings) {
    const unsigned long window = start_active();
    ASSERT_NE(window, 0u);
    focus = hand_over_to_focus_window(window);
    ASSERT_NE(focus, 0u);
    ASSERT_TRUE(
        xdotool({"mousemove", "--window", std::to_string(focus), "200", "420", "click", "1"}));
    ASSERT_TRUE(wait_for([&] { return active_window() == focus; }, "the focus window active"));
    ASSERT_TRUE(xdotool({"key", "super+comma"}));
    std::vector<unsigned long> found;
    ASSERT_TRUE(wait_for([&] { return (found = visible_named("Settings")).size() == 1; },
                         "the settings window"));
    settings = found[0];
  }
  std::optional<unsigned long> active_window() {
    auto out = run_program({"xdotool", "getactivewindow"});
    if (!out || out->empty()) return std::nullopt;
    return std::stoul(*out);
  }
  // Waits until the window shows more than one colour: something is painted in it.
  bool wait_painted(unsigned long window, const std::string& name) {
    return wait_for(
        [&] {
          GdkPixbuf* shot = screenshot(window, name);
          if (!shot) return false;
          Rgb corner = kit::gtk_test::pixel(shot, 2, 2);
          int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
          int other = count_pixels(shot, 0, 0, w, h,
                                   [&](Rgb p) { return !kit::gtk_test::near(p, corner, 16); });
          int black = count_pixels(shot, 0, 0, w, h, [](Rgb p) { return p.r + p.g + p.b < 30; });
          g_object_unref(shot);
          return other > 200 && black < w * h / 2;
        },
        name + " painted");
  }
  // The window's pixels as bytes, to tell one drawing from another.
  std::string window_pixels(unsigned long window) {
    GdkPixbuf* shot = screenshot(window, "e2e-last");
    if (!shot) return {};
    std::string bytes(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)),
                      gdk_pixbuf_get_byte_length(shot));
    g_object_unref(shot);
    return bytes;
  }
  // A page whose one cell holds `content`, left open by an earlier run that has quit.
  void seed_page_left_open(const std::string& content, api::CellRecord& cell) {
    ASSERT_NE(start(), 0u);
    cell.id = base::Uuid::generate_v4();
    cell.type = api::CellType::markdown();
    cell.content = content;
    ASSERT_TRUE(client().save_cell_records({cell}).ok());
    {
      auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
      ASSERT_TRUE(conn.ok()) << conn.error();
      ASSERT_TRUE(ulv_server::queries::init_database(*conn).ok());
      auto page = ulv_server::queries::create_page(*conn, "Drafts", std::nullopt);
      ASSERT_TRUE(page.ok()) << page.error();
      ASSERT_TRUE(ulv_server::queries::add_page_root(*conn, *page, cell.id).ok());
      ASSERT_TRUE(ulv_server::queries::save_app_data(
                      *conn, "main_window_current_page",
                      nlohmann::ordered_json{{"current_page_id", page->to_string()}})
                      .ok());
    }
    ASSERT_EQ(quit().exit_code, 0);
  }
  // The window's pixels above its status bar: the bar's times change as the clock runs, and
  // it fills in when its own fetch answers, after the rows are drawn.
  std::string pixels_but_times(unsigned long window) {
    GdkPixbuf* shot = screenshot(window, "e2e-last");
    if (!shot) return std::string();
    const int h = gdk_pixbuf_get_height(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const char* bytes = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot));
    std::string out;
    const int width = gdk_pixbuf_get_width(shot);
    for (int y = 0; y < h - 24; ++y)
      out.append(bytes + y * stride, static_cast<size_t>(width * channels));
    g_object_unref(shot);
    return out;
  }
  // The picture once it has stopped changing, and unlike `unlike` when that is given.
  std::string settled(unsigned long window, const std::string& what,
                      const std::string* unlike = nullptr) {
    std::string last, now;
    EXPECT_TRUE(wait_for(
        [&] {
          now = pixels_but_times(window);
          bool done = now == last && (!unlike || now != *unlike);
          last = now;
          return done;
        },
        what));
    return now;
  }
  // The window shows the selection where `away` then `back` (keys) bring it again: the
  // picture after `back` is the one it showed before `away` moved the selection.
  void expect_selection_drawn_as_is(unsigned long window, const std::string& away,
                                    const std::string& back, const std::string& name) {
    const std::string shown = settled(window, name + ": the window drawn");
    g_object_unref(screenshot(window, name));
    ASSERT_TRUE(xdotool({"key", away}));
    settled(window, name + ": the selection moved away", &shown);
    ASSERT_TRUE(xdotool({"key", back}));
    EXPECT_TRUE(wait_for([&] { return pixels_but_times(window) == shown; },
                         name + ": the selection back where the link put it"));
  }
  // The program's windows on screen with this exact name.
  std::vector<unsigned long> visible_named(const std::string& name) {
    auto out = run_program(
        {"sh", "-c", "xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null || true"});
    std::vector<unsigned long> ids;
    if (!out) return ids;
    std::size_t at = 0;
    while (at < out->size()) {
      auto end = out->find('\n', at);
      if (end == std::string::npos) end = out->size();
      if (end > at) ids.push_back(std::stoul(out->substr(at, end - at)));
      at = end + 1;
    }
    return ids;
  }
  // The windows the window manager manages, bottom to top.
  std::vector<unsigned long> stacking() {
    std::vector<unsigned long> ids;
    auto out = run_program({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    if (!out || out->find('#') == std::string::npos) return ids;
    std::stringstream list(out->substr(out->find('#') + 1));
    std::string id;
    while (std::getline(list, id, ',')) ids.push_back(std::stoul(id, nullptr, 16));
    return ids;
  }
  // Whether the screen shows `window`'s own picture where it overlaps `other`: each pixel the
  // window draws there (read from the window, which the compositor keeps even where it is
  // covered) is on screen, and nothing else is drawn over its background.
  bool shown_over(unsigned long window, unsigned long other, const std::string& name) {
    const auto a = kit::gtk_test::placement(window).value_or(std::array<int, 4>{}),
               b = kit::gtk_test::placement(other).value_or(std::array<int, 4>{});
    const int x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
    const int x1 = std::min(a[0] + a[2], b[0] + b[2]), y1 = std::min(a[1] + a[3], b[1] + b[3]);
    if (x1 - x0 < 50 || y1 - y0 < 50) {
      ADD_FAILURE() << "the two windows hardly overlap: " << x0 << "," << y0 << " to " << x1 << ","
                    << y1;
      return false;
    }
    GdkPixbuf* own = kit::gtk_test::own_pixels(window, x0 - a[0], y0 - a[1], x1 - x0, y1 - y0);
    GdkPixbuf* screen =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x0, y0, x1 - x0, y1 - y0);
    g_object_unref(screenshot(window, name));
    bool shown = false;
    if (own && screen) {
      const Rgb background = kit::gtk_test::pixel(own, 2, 2);
      int drawn = 0, seen = 0, foreign = 0;
      for (int y = 0; y < y1 - y0; ++y)
        for (int x = 0; x < x1 - x0; ++x) {
          const Rgb mine = kit::gtk_test::pixel(own, x, y);
          const bool on_screen = kit::gtk_test::near(kit::gtk_test::pixel(screen, x, y), mine, 24);
          if (!kit::gtk_test::near(mine, background, 16)) {
            ++drawn;
            seen += on_screen;
          } else {
            foreign += !on_screen;
          }
        }
      shown = drawn > 100 && seen * 100 >= drawn * 97 && foreign * 100 <= (x1 - x0) * (y1 - y0);
    }
    if (own) g_object_unref(own);
    if (screen) g_object_unref(screen);
    return shown;
  }
  // The settings window's "+ Add Server", its Name and URL fields typed into, then "Add": the
  // server as saved in app_settings.json.
  void add_server_with_clicks(unsigned long settings, const std::string& name,
                              const std::string& server_url, const std::string& shots) {
    const std::string s = std::to_string(settings);
    ASSERT_TRUE(xdotool({"mousemove", "--window", s, "240", "171", "click", "1"}));
    ASSERT_TRUE(wait_settled(settings, "the add form drawn"));
    g_object_unref(screenshot(settings, shots + "-add-form"));
    ASSERT_TRUE(xdotool({"mousemove", "--window", s, "130", "174", "click", "1"}));
    ASSERT_TRUE(xdotool({"type", name}));
    ASSERT_TRUE(xdotool({"mousemove", "--window", s, "350", "174", "click", "1"}));
    ASSERT_TRUE(xdotool({"type", server_url}));
    ASSERT_TRUE(wait_settled(settings, "the typed fields drawn"));
    g_object_unref(screenshot(settings, shots + "-typed"));
    ASSERT_TRUE(xdotool({"mousemove", "--window", s, "45", "210", "click", "1"}));
    const auto file = data_dir() / "app_settings.json";
    ASSERT_TRUE(wait_for(
        [&] {
          if (!std::filesystem::exists(file)) return false;
          auto saved = nlohmann::json::parse(ulvane::testing::read_file(file), nullptr, false);
          if (saved.is_discarded()) return false;
          for (const auto& server : saved.value("servers", nlohmann::json::array()))
            if (server.value("name", "") == name && server.value("url", "") == server_url)
              return true;
          return false;
        },
        "the server saved in app_settings.json"));
    g_object_unref(screenshot(settings, shots + "-added"));
  }
  // Text selected in another program: xclip owns PRIMARY with it until it has been read ten
  // times; returns once PRIMARY gives the text back.
  void select_in_other_program(const std::string& text) {
    int in = -1;
    GPid xclip = spawn({"xclip", "-selection", "primary", "-loops", "10"}, &in);
    ASSERT_NE(xclip, 0);
    ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in);
    ASSERT_TRUE(wait_for(
        [&] {
          auto got = run_program({"xclip", "-selection", "primary", "-o"});
          return got && *got == text;
        },
        "PRIMARY holds the text"));
  }
  // F1 with the pointer at (700, 500): the quick capture popup, 220 × 28 px, opens with its
  // bottom 20 px above the pointer, centred on it.
  void open_quick_capture_at_pointer() {
    ASSERT_TRUE(xdotool({"mousemove", "700", "500"}));
    ASSERT_TRUE(xdotool({"key", "F1"}));
    ASSERT_TRUE(wait_for(
        [&] {
          auto shot = kit::gtk_test::screen_pixel(700, 500 - 20 - 14);
          return kit::gtk_test::near(shot, Rgb{255, 255, 255}, 6);
        },
        "the popup above the pointer"));
  }
  // The id of the root cell the server stores with exactly `text`, once it is there.
  std::optional<base::Uuid> wait_stored(const std::string& text) {
    std::optional<base::Uuid> made;
    wait_for(
        [&] {
          auto hits = client().search_with_type(text, "exact_ci_root_priority", 5);
          if (!hits || hits->empty()) return false;
          made = hits->front().id;
          return true;
        },
        "the captured text stored");
    return made;
  }
  // The link helper's launcher entry, installed for this HOME and chosen for ulvane:// links.
  void install_link_handler() {
    auto apps = home_.path() / ".local" / "share" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(home_.path() / ".config");
    ulvane::testing::write_file(apps / "ulvane-open.desktop",
                                "[Desktop Entry]\nType=Application\nName=Ulvane link handler\n"
                                "Exec=" ULVANE_OPEN_PROGRAM " %u\nNoDisplay=true\n"
                                "MimeType=x-scheme-handler/ulvane;\n");
    ulvane::testing::write_file(home_.path() / ".config" / "mimeapps.list",
                                "[Default Applications]\n"
                                "x-scheme-handler/ulvane=ulvane-open.desktop\n");
  }
  void open_link(const std::string& link) {
    auto opened = ulvane::testing::run_program("/usr/bin/xdg-open", {link}, env(), home_.path());
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    ASSERT_TRUE(wait_logged("📬 Received URL from system: " + link));
  }
  // Markdown cells made through the API; each parented to the one before when `chain`.
  std::vector<base::Uuid> make_cells(const std::vector<std::string>& contents,
                                     std::optional<base::Uuid> parent = std::nullopt) {
    std::vector<api::CellRecord> records;
    std::vector<base::Uuid> ids;
    for (const auto& content : contents) {
      api::CellRecord cell;
      cell.id = base::Uuid::generate_v4();
      cell.type = api::CellType::markdown();
      cell.content = content;
      cell.parent_id = parent;
      records.push_back(cell);
      ids.push_back(cell.id);
    }
    EXPECT_TRUE(client().save_cell_records(records).ok());
    return ids;
  }
  api::ApiClient client() const { return *api::ApiClient::create(url()); }
  // Pages without cells made by an earlier run that has quit, the first left open; their ids.
  std::vector<base::Uuid> seed_empty_pages_left_open(const std::vector<std::string>& titles) {
    std::vector<base::Uuid> ids;
    EXPECT_NE(start(), 0u);
    {
      auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
      EXPECT_TRUE(conn.ok()) << conn.error();
      if (!conn.ok()) return ids;
      EXPECT_TRUE(ulv_server::queries::init_database(*conn).ok());
      for (const auto& title : titles) {
        auto page = ulv_server::queries::create_page(*conn, title, std::nullopt);
        EXPECT_TRUE(page.ok()) << page.error();
        if (page.ok()) ids.push_back(*page);
      }
      if (!ids.empty()) {
        EXPECT_TRUE(ulv_server::queries::save_app_data(
                        *conn, "main_window_current_page",
                        nlohmann::ordered_json{{"current_page_id", ids.front().to_string()}})
                        .ok());
      }
    }
    EXPECT_EQ(quit().exit_code, 0);
    return ids;
  }
  // The client's file, read while it runs.
  ulv_server::db::Connection database() const {
    auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
    EXPECT_TRUE(conn.ok()) << conn.error();
    return std::move(*conn);
  }
  // Waits until the window's picture has stopped changing.
  bool wait_settled(unsigned long window, const std::string& what) {
    std::string last;
    return wait_for(
        [&] {
          std::string now = window_pixels(window);
          bool settled = !now.empty() && now == last;
          last = now;
          return settled;
        },
        what);
  }
  bool wait_logged(const std::string& text) { return program_->wait_for_output(text); }
  ProgramRun quit() {
    auto run = program_->stop();
    program_.reset();
    return run;
  }

  TempDir home_;
  TempDir runtime_;
  std::uint16_t port_ = 0;
  std::optional<RunningProgram> program_;
  Clock::time_point started_at_;
};

TEST_F(ProgramE2E, ColdStartOnAnEmptyHomeReachesAnActiveMainWindowThatMakesAPage) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "cold-start"));
  std::printf("cold start to the painted main window: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         Clock::now() - started_at_)
                                         .count()));
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "cells.sqlite"));
  // Its own server answers on the port.
  EXPECT_TRUE(client().is_server_running());

  // A page from the sidebar's menu, named with typed keys.
  const std::string w = std::to_string(window);
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, "100", "300", "click", "3"}));
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, "148", "318", "click", "1"}));
  ASSERT_TRUE(wait_logged("Created page: "));
  ASSERT_TRUE(xdotool({"key", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                       "BackSpace", "BackSpace", "BackSpace"}));
  ASSERT_TRUE(xdotool({"type", "Reading list"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(wait_logged(" to: Reading list\n"));
  std::string last;
  ASSERT_TRUE(wait_for(
      [&] {
        std::string now = window_pixels(window);
        bool settled = now == last;
        last = now;
        return settled;
      },
      "the renamed page drawn"));
  g_object_unref(screenshot(window, "ulvane-main-window"));

  auto run = quit();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "✅ Embedded web server started on port")) << run.out;
  EXPECT_TRUE(contains(run.out, "Quitting")) << run.out;
  auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto pages = ulv_server::queries::get_all_pages(*conn);
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(pages->front().title, "Reading list");
}

TEST_F(ProgramE2E, ASecondStartBringsTheRunningMainWindowBack) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "reopen-before"));
  kit::gtk_test::request_close(window);
  // Closing hides the window; the client runs on.
  ASSERT_TRUE(wait_for(
      [&] {
        auto out = run_program({"sh", "-c", "xdotool search --onlyvisible --name '^Ulvane$' || true"});
        return out && out->empty();
      },
      "the main window hidden"));

  auto second = ulvane::testing::run_program(ULVANE_PROGRAM, {}, env(), home_.path());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(contains(second.out, "already running")) << second.out;
  EXPECT_EQ(main_window(), window);
  ASSERT_TRUE(wait_logged("Another start asked to reopen"));
}

TEST_F(ProgramE2E, ClosingTheMainWindowBringsUpTheFocusWindow) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "handoff-main"));
  const unsigned long focus = hand_over_to_focus_window(window);
  ASSERT_NE(focus, 0u);
  // An empty focus window is mostly see-through: it is kept as a picture, not probed.
  g_object_unref(screenshot(focus, "handoff-focus"));
  auto main_visible = run_program(
      {"sh", "-c", "xdotool search --onlyvisible --name '^Ulvane$' || true"});
  EXPECT_TRUE(main_visible && main_visible->empty()) << "the main window is still shown";
}

TEST_F(ProgramE2E, AClickIntoTheFocusWindowGivesItTheKeysAndJAndKMoveItsSelection) {
  // Three roots in the focus window, saved by an earlier run.
  ASSERT_NE(start(), 0u);
  api::Json paths = api::Json::array();
  std::vector<api::CellRecord> cells;
  for (const char* content : {"first root", "second root", "third root"}) {
    api::CellRecord cell;
    cell.id = base::Uuid::generate_v4();
    cell.type = api::CellType::markdown();
    cell.content = content;
    cells.push_back(cell);
    paths.push_back(api::Json::array({cell.id.to_string()}));
  }
  ASSERT_TRUE(client().save_cell_records(cells).ok());
  ASSERT_TRUE(client().save_app_data("focus_window_config", api::Json{{"root_paths", paths}}).ok());
  ASSERT_EQ(quit().exit_code, 0);

  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  const unsigned long focus = hand_over_to_focus_window(window);
  ASSERT_NE(focus, 0u);
  ASSERT_TRUE(wait_painted(focus, "focus-keys-shown"));
  EXPECT_NE(active_window(), focus) << "shown, the focus window took the keys";

  // Below the rows, above the status bar: no text field there.
  ASSERT_TRUE(
      xdotool({"mousemove", "--window", std::to_string(focus), "200", "420", "click", "1"}));
  ASSERT_TRUE(wait_for([&] { return active_window() == focus; }, "the focus window active"));
  const std::string clicked = settled(focus, "the focus window drawn after the click");
  ASSERT_TRUE(xdotool({"key", "j"}));
  const std::string once = settled(focus, "the selection moved by j", &clicked);
  g_object_unref(screenshot(focus, "focus-keys-j"));
  ASSERT_TRUE(xdotool({"key", "j"}));
  settled(focus, "the selection moved by a second j", &once);
  g_object_unref(screenshot(focus, "focus-keys-jj"));
  // k takes it back up one row: the picture after the first j.
  ASSERT_TRUE(xdotool({"key", "k"}));
  EXPECT_TRUE(wait_for([&] { return pixels_but_times(focus) == once; }, "k back on the row of j"));
  g_object_unref(screenshot(focus, "focus-keys-jjk"));
}

TEST_F(ProgramE2E, ACellLinkOpensTheCellInTheRunningClient) {
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  api::CellRecord cell;
  cell.id = base::Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = "linked from outside";
  ASSERT_TRUE(client().save_cell_records({cell}).ok());

  install_link_handler();
  const std::string link = "ulvane://cell/" + cell.id.to_string();
  ASSERT_NO_FATAL_FAILURE(open_link(link));
  EXPECT_TRUE(wait_logged("Opened cell " + cell.id.to_string() + " in reference pane"));
}

TEST_F(ProgramE2E, F1OpensQuickCaptureAtThePointerAndStoresTheSelection) {
  // Text selected in another program before the client started: xclip owns PRIMARY with it.
  // However long ago it was selected, F1 offers it.
  const std::string text = "captured " + base::Uuid::generate_v4().to_string().substr(0, 8);
  ASSERT_NO_FATAL_FAILURE(select_in_other_program(text));
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_logged("URL processing task started"));

  ASSERT_NO_FATAL_FAILURE(open_quick_capture_at_pointer());
  ASSERT_TRUE(wait_logged(fmt::format("Got selected text via F1: {} chars", text.size())));
  // "Focus", the third of four buttons, makes the cell.
  ASSERT_TRUE(xdotool({"mousemove", "725", "466", "click", "1"}));
  ASSERT_TRUE(wait_stored(text));
}

TEST_F(ProgramE2E, QuitWhileACellIsBeingEditedKeepsTheTypedText) {
  api::CellRecord cell;
  ASSERT_NO_FATAL_FAILURE(seed_page_left_open("draft", cell));

  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "quit-while-editing"));
  // The page's one row, right of the sidebar under the page title: select it, edit it.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window), "262", "92", "click", "1"}));
  ASSERT_TRUE(xdotool({"key", "i"}));
  const std::string before = pixels_but_times(window);
  ASSERT_TRUE(xdotool({"type", " kept"}));
  // The typed word is drawn: the window changed and has settled.
  settled(window, "the typed word drawn", &before);
  g_object_unref(screenshot(window, "ulvane-editing"));
  // The typed keys are in the editor, not saved yet; SIGTERM asks the client to quit.
  auto run = quit();
  EXPECT_EQ(run.exit_code, 0) << run.err;

  // The client is gone: read its file.
  auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto stored = ulv_server::queries::get_cell_record(*conn, cell.id);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->content, "draft kept");
}

TEST_F(ProgramE2E, TheMainWindowDrawsItsOnlyTitleBarAndItsMenusQuitKeepsTheEdit) {
  api::CellRecord cell;
  ASSERT_NO_FATAL_FAILURE(seed_page_left_open("draft", cell));
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "one-title-bar"));
  const std::string w = std::to_string(window);

  // The window manager is told to leave the window bare, and draws no frame around it.
  auto hints = run_program({"xprop", "-id", w, "_MOTIF_WM_HINTS"});
  ASSERT_TRUE(hints);
  EXPECT_TRUE(contains(*hints, "= 0x2, 0x0, 0x0")) << *hints;
  if (auto extents = kit::gtk_test::frame_extents(window)) {
    EXPECT_EQ(*extents, (std::array<long, 4>{0, 0, 0, 0}));
  }
  // Its own bar: the menu button at the very left, the three window buttons at the right.
  GdkPixbuf* shot = screenshot(window, "ulvane-one-title-bar");
  ASSERT_TRUE(shot);
  const int width = gdk_pixbuf_get_width(shot);
  const Rgb bar = kit::gtk_test::pixel(shot, width / 2, 17);
  auto ink = [&](Rgb p) { return !kit::gtk_test::near(p, bar, 40); };
  EXPECT_GT(count_pixels(shot, 8, 6, 62, 22, ink), 20) << "the menu button";
  for (int button = 1; button <= 3; ++button)
    EXPECT_GT(count_pixels(shot, width - 40 * button + 8, 6, 24, 22, ink), 6) << button;
  g_object_unref(shot);

  // The page's one row, edited: the typed word is drawn, not saved yet.
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, "262", "92", "click", "1"}));
  ASSERT_TRUE(xdotool({"key", "i"}));
  const std::string before = pixels_but_times(window);
  ASSERT_TRUE(xdotool({"type", " kept"}));
  settled(window, "the typed word drawn", &before);

  // The menu opens under its button; its one item is "Quit".
  GdkPixbuf* closed = screenshot(window, "e2e-menu-closed");
  ASSERT_TRUE(closed);
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, "30", "17", "click", "1"}));
  int left = 0, top = 0, right = -1, bottom = -1;
  ASSERT_TRUE(wait_for(
      [&] {
        GdkPixbuf* open = screenshot(window, "ulvane-app-menu");
        if (!open) return false;
        // New dark ink under the button: the item's text.
        left = top = 1 << 20;
        right = bottom = -1;
        for (int y = 30; y < 120; ++y)
          for (int x = 0; x < 260; ++x) {
            Rgb now = kit::gtk_test::pixel(open, x, y);
            if (now.r < 110 && !kit::gtk_test::near(now, kit::gtk_test::pixel(closed, x, y), 30)) {
              left = std::min(left, x), right = std::max(right, x);
              top = std::min(top, y), bottom = std::max(bottom, y);
            }
          }
        g_object_unref(open);
        return right > left + 10 && bottom > top + 4;
      },
      "the application menu open"));
  g_object_unref(closed);
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, std::to_string((left + right) / 2),
                       std::to_string((top + bottom) / 2), "click", "1"}));

  // Quit ends the program on its own, and the edit is in the file.
  auto run = program_->wait_for_exit(std::chrono::seconds(60));
  ASSERT_TRUE(run) << "the program still runs after Quit";
  program_.reset();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_TRUE(contains(run->out, "Quitting")) << run->out;
  auto conn = ulv_server::db::Connection::open((data_dir() / "cells.sqlite").string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto stored = ulv_server::queries::get_cell_record(*conn, cell.id);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->content, "draft kept");
}

TEST_F(ProgramE2E, ACellLinkShowsTheChildSelectedWithTheMainWindowHiddenOrInFront) {
  // A root with a child in the focus window, saved by an earlier run.
  ASSERT_NE(start(), 0u);
  const base::Uuid parent = make_cells({"linked parent"})[0];
  const base::Uuid child = make_cells({"linked child"}, parent)[0];
  ASSERT_TRUE(client()
                  .save_app_data("focus_window_config",
                                 api::Json{{"root_paths", api::Json::array({api::Json::array(
                                                              {parent.to_string()})})}})
                  .ok());
  ASSERT_EQ(quit().exit_code, 0);
  install_link_handler();

  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  const unsigned long focus = hand_over_to_focus_window(window);
  ASSERT_NE(focus, 0u);
  ASSERT_TRUE(wait_painted(focus, "link-focus-before"));

  // The main window hidden, the focus window open: the link shows the child there, in front.
  ASSERT_NO_FATAL_FAILURE(open_link("ulvane://cell/" + child.to_string()));
  ASSERT_TRUE(wait_logged("Successfully jumped to cell: " + child.to_string()));
  EXPECT_EQ(visible_named("Ulvane Focus"), std::vector<unsigned long>{focus});
  EXPECT_TRUE(visible_named("Ulvane").empty());
  ASSERT_TRUE(wait_for([&] { return active_window() == focus; }, "the focus window in front"));
  // k goes up to the parent, j back down to the child the link selected.
  ASSERT_NO_FATAL_FAILURE(expect_selection_drawn_as_is(focus, "k", "j", "ulvane-link-focus"));

  // The main window in front (another start brings it back): the link opens the cell in its
  // reference pane, selected. After the parent, the child comes first in the pane.
  auto second = ulvane::testing::run_program(ULVANE_PROGRAM, {}, env(), home_.path());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window in front"));
  ASSERT_NO_FATAL_FAILURE(open_link("ulvane://cell/" + parent.to_string()));
  ASSERT_TRUE(wait_logged("Opened cell " + parent.to_string() + " in reference pane"));
  ASSERT_NO_FATAL_FAILURE(open_link("ulvane://cell/" + child.to_string()));
  ASSERT_TRUE(wait_logged("Opened cell " + child.to_string() + " in reference pane"));
  EXPECT_EQ(visible_named("Ulvane"), std::vector<unsigned long>{window});
  EXPECT_EQ(active_window(), window);
  ASSERT_NO_FATAL_FAILURE(expect_selection_drawn_as_is(window, "j", "k", "ulvane-link-main"));
}

TEST_F(ProgramE2E, QuickCaptureWithTheMainWindowHiddenLeavesTheFocusWindowOnScreen) {
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  const unsigned long focus = hand_over_to_focus_window(window);
  ASSERT_NE(focus, 0u);
  const std::string text = "captured " + base::Uuid::generate_v4().to_string().substr(0, 8);
  ASSERT_NO_FATAL_FAILURE(select_in_other_program(text));

  ASSERT_NO_FATAL_FAILURE(open_quick_capture_at_pointer());
  ASSERT_TRUE(wait_logged(fmt::format("Got selected text via F1: {} chars", text.size())));
  // "Focus" makes the cell a root of the focus window.
  ASSERT_TRUE(xdotool({"mousemove", "725", "466", "click", "1"}));
  const std::optional<base::Uuid> made = wait_stored(text);
  ASSERT_TRUE(made);
  ASSERT_TRUE(wait_for(
      [&] {
        auto saved = client().get_app_data("focus_window_config");
        return saved && *saved && contains((**saved).dump(), made->to_string());
      },
      "the new cell among the focus window's roots"));
  // A window is still on screen: the focus window, showing it; the main window stays hidden.
  EXPECT_TRUE(wait_for([&] { return visible_named("Ulvane Focus") ==
                                    std::vector<unsigned long>{focus}; },
                       "the focus window on screen"));
  EXPECT_TRUE(visible_named("Ulvane").empty());
}

// Centres of the blue "Use" buttons of the settings window, top to bottom, window-relative.
std::vector<std::pair<int, int>> use_buttons(GdkPixbuf* shot) {
  const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
  std::vector<std::pair<int, int>> found;
  int top = -1;
  long sum_x = 0, count = 0;
  for (int y = 0; y <= h; ++y) {
    int row = 0;
    long row_x = 0;
    for (int x = 0; y < h && x < w; ++x) {
      Rgb p = kit::gtk_test::pixel(shot, x, y);
      if (p.b > 190 && p.r < 80 && p.g > 90 && p.g < 170) {
        ++row;
        row_x += x;
      }
    }
    // A button is a solid run across its row; blue text ("+ Add Server") is not.
    if (row >= 25) {
      if (top < 0) top = y;
      sum_x += row_x;
      count += row;
    } else if (top >= 0) {
      if (y - top > 6) found.emplace_back(static_cast<int>(sum_x / count), (top + y) / 2);
      top = -1;
      sum_x = count = 0;
    }
  }
  return found;
}

TEST_F(ProgramE2E, AServerSwitchKeepsEachServersFocusRootsAndAWindowOnScreen) {
  // A, the client's own server, with its focus root saved by an earlier run.
  ASSERT_NE(start(), 0u);
  auto roots_config = [](const base::Uuid& root) {
    return api::Json{{"root_paths", api::Json::array({api::Json::array({root.to_string()})})}};
  };
  auto roots_on = [](const std::string& url) {
    auto saved = api::ApiClient::create(url)->get_app_data("focus_window_config");
    return saved && *saved ? (**saved)["root_paths"].dump() : std::string("none");
  };
  const base::Uuid a_root = make_cells({"root of A"})[0];
  ASSERT_TRUE(client().save_app_data("focus_window_config", roots_config(a_root)).ok());
  ASSERT_EQ(quit().exit_code, 0);
  // B is down at the first switch; its database holds a root of its own. C runs.
  static const auto b_data = ulvane::testing::start_test_server("ulvane-e2e-b");
  auto b_first = api::ApiClient::create(b_data.url);
  api::CellRecord b_cell;
  b_cell.id = base::Uuid::generate_v4();
  b_cell.type = api::CellType::markdown();
  b_cell.content = "root of B";
  ASSERT_TRUE(b_first->save_cell_records({b_cell}).ok());
  ASSERT_TRUE(b_first->save_app_data("focus_window_config", roots_config(b_cell.id)).ok());
  PortHolder b_hold(false);
  const std::uint16_t b_port = b_hold.port();
  b_hold.release();
  const std::string b_url = fmt::format("http://127.0.0.1:{}", b_port);
  static const auto c = ulvane::testing::start_test_server("ulvane-e2e-c");
  api::CellRecord c_cell = b_cell;
  c_cell.id = base::Uuid::generate_v4();
  c_cell.content = "root of C";
  ASSERT_TRUE(api::ApiClient::create(c.url)->save_cell_records({c_cell}).ok());
  ASSERT_TRUE(
      api::ApiClient::create(c.url)->save_app_data("focus_window_config", roots_config(c_cell.id)).ok());
  // A's server is the client's own: down until it starts again.
  const std::string a_before = roots_config(a_root)["root_paths"].dump(),
                    b_before = roots_on(b_data.url), c_before = roots_on(c.url);
  ulvane::testing::write_file(
      data_dir() / "app_settings.json",
      nlohmann::json{{"servers",
                      {{{"name", "Local"}, {"url", "http://localhost:3000"}},
                       {{"name", "B"}, {"url", b_url}},
                       {{"name", "C"}, {"url", c.url}}}},
                     {"active_server_index", 0}}
          .dump());

  // The settings from the focus window, the main window closed.
  unsigned long focus = 0, settings = 0;
  ASSERT_NO_FATAL_FAILURE(open_settings_from_focus_window(focus, settings));
  ASSERT_TRUE(wait_painted(settings, "e2e-settings"));
  auto press_use = [&](std::size_t nth, const std::string& name) {
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(wait_for(
        [&] {
          GdkPixbuf* shot = screenshot(settings, name);
          if (!shot) return false;
          buttons = use_buttons(shot);
          g_object_unref(shot);
          return buttons.size() == 2;
        },
        name + ": two \"Use\" buttons"));
    ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(settings),
                         std::to_string(buttons[nth].first), std::to_string(buttons[nth].second),
                         "click", "1"}));
  };
  auto active_index = [&] {
    std::ifstream in(data_dir() / "app_settings.json");
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed.value("active_server_index", -1) : -1;
  };
  // A window of the program stays on screen through each switch.
  auto a_window_shown = [&] {
    return wait_for(
        [&] { return !visible_named("Ulvane Focus").empty() || !visible_named("Ulvane").empty(); },
        "a window of the program on screen");
  };

  // To B while it is down: A's roots stay A's, nothing is written to B.
  ASSERT_NO_FATAL_FAILURE(press_use(0, "ulvane-switch-to-b"));
  ASSERT_TRUE(wait_for([&] { return active_index() == 1; }, "switched to B"));
  EXPECT_TRUE(a_window_shown());
  ASSERT_TRUE(ulv_server::http::start_web_server_and_wait(b_data.db_path, b_port, std::nullopt));
  // B up, on to C (the lower of the two buttons either way).
  ASSERT_NO_FATAL_FAILURE(press_use(1, "ulvane-switch-to-c"));
  ASSERT_TRUE(wait_for([&] { return active_index() == 2; }, "switched to C"));
  EXPECT_TRUE(a_window_shown());
  g_object_unref(screenshot(settings, "ulvane-switched-to-c"));
  EXPECT_EQ(roots_on(url()), a_before);
  EXPECT_EQ(roots_on(b_url), b_before);
  EXPECT_EQ(roots_on(c.url), c_before);
}

TEST_F(ProgramE2E, ServerAddedInTheSettingsWindowWithClicksAndTypedText) {
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "settings-main"));
  ASSERT_TRUE(xdotool({"key", "super+comma"}));
  auto found = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Settings$"});
  ASSERT_TRUE(found && !found->empty()) << "no settings window";
  const unsigned long settings = std::stoul(found->substr(0, found->find('\n')));
  ASSERT_TRUE(wait_painted(settings, "settings-shown"));
  ASSERT_NO_FATAL_FAILURE(
      add_server_with_clicks(settings, "Lab box", "http://127.0.0.1:9", "settings"));
}

TEST_F(ProgramE2E, SettingsOpenedFromTheFocusWindowComeAboveItAndTakeAClickAndTypedText) {
  unsigned long focus = 0, settings = 0;
  ASSERT_NO_FATAL_FAILURE(open_settings_from_focus_window(focus, settings));
  ASSERT_TRUE(wait_painted(settings, "above-settings-shown"));

  // Above the focus window in the window manager's order and on screen where the two overlap.
  auto above = [&] {
    auto order = stacking();
    auto at = [&](unsigned long w) { return std::find(order.begin(), order.end(), w); };
    return at(focus) != order.end() && at(settings) != order.end() && at(settings) > at(focus);
  };
  EXPECT_TRUE(wait_for(above, "the settings window above the focus window in the stacking"));
  EXPECT_TRUE(wait_for([&] { return shown_over(settings, focus, "ulvane-settings-above-focus"); },
                       "the settings window on screen over the focus window"));
  g_object_unref(screenshot(focus, "ulvane-focus-under-settings"));

  // A click and typed text reach its fields; it stays above, the focus window stays shown.
  ASSERT_NO_FATAL_FAILURE(
      add_server_with_clicks(settings, "Above box", "http://127.0.0.1:8", "above-settings"));
  EXPECT_TRUE(above());
  EXPECT_EQ(visible_named("Ulvane Focus"), std::vector<unsigned long>{focus});
  auto state = run_program({"xprop", "-id", std::to_string(focus), "_NET_WM_STATE"});
  EXPECT_TRUE(state && contains(*state, "_NET_WM_STATE_ABOVE")) << (state ? *state : "");
}

TEST_F(ProgramE2E, AClickOAndTypedTextWriteTheFirstCellOfAnEmptyPage) {
  auto pages = seed_empty_pages_left_open({"Empty page"});
  ASSERT_EQ(pages.size(), 1u);
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "empty-page"));
  // Into the page, right of the sidebar, below the title.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window), "600", "400", "click",
                       "1"}));
  ASSERT_TRUE(xdotool({"key", "o"}));
  ASSERT_TRUE(xdotool({"type", "first words"}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  std::optional<std::string> content;
  ASSERT_TRUE(wait_for(
      [&] {
        auto conn = database();
        auto roots = ulv_server::queries::get_page_roots(conn, pages[0]);
        if (!roots.ok() || roots->size() != 1) return false;
        auto got = client().get_cell(roots->front());
        content = got.ok() && got->has_value() ? std::optional((*got)->content) : std::nullopt;
        return content == "first words";
      },
      "the page's first root cell saved"))
      << (content ? *content : "no root");
  g_object_unref(screenshot(window, "empty-page-written"));
}

TEST_F(ProgramE2E, CmdNWithTheSidebarFocusedMakesAPage) {
  auto pages = seed_empty_pages_left_open({"Existing page"});
  ASSERT_EQ(pages.size(), 1u);
  unsigned long window = start_active();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "sidebar-new-page"));
  // The sidebar's one page row.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window), "140", "86", "click",
                       "1"}));
  ASSERT_TRUE(xdotool({"key", "super+n"}));
  ASSERT_TRUE(wait_logged("Created page: "));
  auto conn = database();
  auto all = ulv_server::queries::get_all_pages(conn);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->size(), 2u);
  g_object_unref(screenshot(window, "sidebar-new-page-made"));
}

// The page's first row: right of the sidebar, under the title's rule and the first row's top
// margin. The right-most column with the text's dark ink in it (the cursor's background and
// the bars at the row's left edge are lighter); -1 for none.
int row_ink_end(GdkPixbuf* shot) {
  const int w = gdk_pixbuf_get_width(shot);
  const int top = 96, bottom = 132, left = 250;
  for (int x = w - 16; x >= left; --x) {
    for (int y = top; y < bottom; ++y) {
      const Rgb p = kit::gtk_test::pixel(shot, x, y);
      if (p.r < 120 && p.g < 120 && p.b < 120) return x;
    }
  }
  return -1;
}

TEST_F(ProgramE2E, ACellChangedWithCurlIsRedrawnWithoutAnyInput) {
  api::CellRecord cell;
  ASSERT_NO_FATAL_FAILURE(seed_page_left_open("short", cell));
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_painted(window, "curl-before"));
  // The page is restored and drawn: the row has ink and the window has settled.
  std::string last;
  int ink_before = -1;
  ASSERT_TRUE(wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(window, "curl-before");
        if (!shot) return false;
        std::string now(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)),
                        gdk_pixbuf_get_byte_length(shot));
        ink_before = row_ink_end(shot);
        g_object_unref(shot);
        bool settled = now == last && ink_before > 250;
        last = now;
        return settled;
      },
      "the restored page's row drawn"));

  // The real curl, with an argument vector of its own: no shell between it and the server.
  const std::string text = "changed from outside, with a much longer line of text";
  auto answered = run_program(
      {"curl", "--silent", "--show-error", "--fail", "--max-time", "30", "--request", "PUT",
       "--header", "Content-Type: application/json", "--data",
       nlohmann::json{{"content", text}}.dump(),
       fmt::format("{}/api/v1/cells/{}", url(), cell.id.to_string())});
  ASSERT_TRUE(answered) << "curl failed";
  EXPECT_TRUE(contains(*answered, text)) << *answered;

  // No key or click after this: the event stream alone brings the new text to the row, which
  // then reaches well past where the short text ended.
  int ink_after = -1;
  ASSERT_TRUE(wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(window, "ulvane-changed-with-curl");
        if (!shot) return false;
        ink_after = row_ink_end(shot);
        g_object_unref(shot);
        return ink_after > ink_before + 150;
      },
      "the row redrawn with the longer text"));
  auto stored = client().get_cell(cell.id);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->content, text);
}

TEST_F(ProgramE2E, APortHeldBySilentListenerFailsInTimeWithTheReason) {
  PortHolder silent(true);
  port_ = silent.port();
  const auto begin = Clock::now();
  auto run = ulvane::testing::run_program(ULVANE_PROGRAM, {}, env(), home_.path());
  const auto took = Clock::now() - begin;
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(contains(run.err, fmt::format("No web server available on port {}. Please start "
                                            "ulv-server or free the port.",
                                            port_)))
      << run.err;
  EXPECT_TRUE(contains(run.out, fmt::format("No web server available on port {} - cannot continue",
                                            port_)));
  // Two seconds of polls and the start-up around them, not forty requests that each wait
  // seconds for an answer.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(ProgramE2E, ALegacyDuckDbFileIsMigratedAtTheFirstStart) {
  std::filesystem::create_directories(data_dir());
  const auto id = base::Uuid::generate_v4();
  {
    auto db = db_migration::DuckConnection::open(data_dir() / "cells.db", false);
    ASSERT_TRUE(db.ok()) << db.error();
    for (const std::string& sql :
         {std::string("CREATE TABLE cells (id VARCHAR, type VARCHAR, content VARCHAR, tags JSON, "
                      "properties JSON, ref_id VARCHAR, parent_id VARCHAR, previous_sibling_id "
                      "VARCHAR, creator VARCHAR, created_at TIMESTAMPTZ, updated_at VARCHAR)"),
          fmt::format("INSERT INTO cells VALUES ('{}', 'markdown', 'from the old file', NULL, "
                      "NULL, NULL, NULL, NULL, NULL, TIMESTAMPTZ '2024-01-15 10:30:00', NULL)",
                      id.to_string())}) {
      auto done = db->execute(sql);
      ASSERT_TRUE(done.ok()) << done.error();
    }
  }
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  auto got = client().get_cell(id);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->content, "from the old file");
}

}  // namespace
}  // namespace ulvane::program_test
