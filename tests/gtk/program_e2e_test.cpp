// The real `ulvane` on the tests' X server under openbox, driven from outside with xdotool and
// xclip and read back through its HTTP API, its log and the screen. Each test has a HOME, a
// runtime folder and a server port of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
  const unsigned long focus = hand_over_to_focus_window(window);
  ASSERT_NE(focus, 0u);
  ASSERT_TRUE(wait_painted(focus, "focus-keys-shown"));
  EXPECT_NE(active_window(), focus) << "shown, the focus window took the keys";

  // The rows and the status bar's count of the selected cell's characters; not the bar's
  // times, which say how long ago the cells were made.
  auto selection_pixels = [&] {
    GdkPixbuf* shot = screenshot(focus, "e2e-last");
    if (!shot) return std::string();
    const int h = gdk_pixbuf_get_height(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const char* bytes = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot));
    std::string out;
    for (int y = 0; y < h; ++y) {
      const int width = y < h - 24 ? gdk_pixbuf_get_width(shot) : 45;
      out.append(bytes + y * stride, static_cast<size_t>(width * channels));
    }
    g_object_unref(shot);
    return out;
  };
  // The picture once it has stopped changing, and unlike `unlike` when that is given.
  auto settled = [&](const std::string& what, const std::string* unlike = nullptr) {
    std::string last, now;
    EXPECT_TRUE(wait_for(
        [&] {
          now = selection_pixels();
          bool done = now == last && (!unlike || now != *unlike);
          last = now;
          return done;
        },
        what));
    return now;
  };
  // Below the rows, above the status bar: no text field there.
  ASSERT_TRUE(
      xdotool({"mousemove", "--window", std::to_string(focus), "200", "420", "click", "1"}));
  ASSERT_TRUE(wait_for([&] { return active_window() == focus; }, "the focus window active"));
  const std::string clicked = settled("the focus window drawn after the click");
  ASSERT_TRUE(xdotool({"key", "j"}));
  const std::string once = settled("the selection moved by j", &clicked);
  g_object_unref(screenshot(focus, "focus-keys-j"));
  ASSERT_TRUE(xdotool({"key", "j"}));
  settled("the selection moved by a second j", &once);
  g_object_unref(screenshot(focus, "focus-keys-jj"));
  // k takes it back up one row: the picture after the first j.
  ASSERT_TRUE(xdotool({"key", "k"}));
  EXPECT_TRUE(wait_for([&] { return selection_pixels() == once; }, "k back on the row of j"));
  g_object_unref(screenshot(focus, "focus-keys-jjk"));
}

TEST_F(ProgramE2E, ACellLinkOpensTheCellInTheRunningClient) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
  api::CellRecord cell;
  cell.id = base::Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = "linked from outside";
  ASSERT_TRUE(client().save_cell_records({cell}).ok());

  // The link helper's launcher entry, installed for this HOME and chosen for ulvane:// links.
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
  const std::string link = "ulvane://cell/" + cell.id.to_string();
  auto opened = ulvane::testing::run_program("/usr/bin/xdg-open", {link}, env(), home_.path());
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  ASSERT_TRUE(wait_logged("📬 Received URL from system: " + link));
  EXPECT_TRUE(wait_logged("Opened cell " + cell.id.to_string() + " in reference pane"));
}

TEST_F(ProgramE2E, F1OpensQuickCaptureAtThePointerAndStoresTheSelection) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_logged("URL processing task started"));
  // Text selected in another program: xclip owns PRIMARY with it.
  const std::string text = "captured " + base::Uuid::generate_v4().to_string().substr(0, 8);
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

  ASSERT_TRUE(xdotool({"mousemove", "700", "500"}));
  ASSERT_TRUE(xdotool({"key", "F1"}));
  // The popup: 220 × 28 px, its bottom 20 px above the pointer, centred on it.
  ASSERT_TRUE(wait_for(
      [&] {
        auto shot = kit::gtk_test::screen_pixel(700, 500 - 20 - 14);
        return kit::gtk_test::near(shot, Rgb{255, 255, 255}, 6);
      },
      "the popup above the pointer"));
  ASSERT_TRUE(wait_logged(fmt::format("Got selected text via F1: {} chars", text.size())));
  // "Focus", the third of four buttons, makes the cell.
  ASSERT_TRUE(xdotool({"mousemove", "725", "466", "click", "1"}));
  ASSERT_TRUE(wait_for(
      [&] {
        auto hits = client().search_with_type(text, "exact_ci_root_priority", 5);
        return hits && !hits->empty();
      },
      "the captured text stored"));
}

TEST_F(ProgramE2E, QuitWhileACellIsBeingEditedKeepsTheTypedText) {
  api::CellRecord cell;
  ASSERT_NO_FATAL_FAILURE(seed_page_left_open("draft", cell));

  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
  ASSERT_TRUE(wait_painted(window, "quit-while-editing"));
  // The page's one row, right of the sidebar under the page title: select it, edit it.
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(window), "262", "92", "click", "1"}));
  ASSERT_TRUE(xdotool({"key", "i"}));
  std::string before = window_pixels(window);
  ASSERT_TRUE(xdotool({"type", " kept"}));
  // The typed word is drawn: the window changed and has settled.
  std::string last;
  ASSERT_TRUE(wait_for(
      [&] {
        std::string now = window_pixels(window);
        bool settled = now != before && now == last;
        last = now;
        return settled;
      },
      "the typed word drawn"));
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

TEST_F(ProgramE2E, ServerAddedInTheSettingsWindowWithClicksAndTypedText) {
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
  ASSERT_TRUE(wait_painted(window, "settings-main"));
  ASSERT_TRUE(xdotool({"key", "super+comma"}));
  auto found = run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Settings$"});
  ASSERT_TRUE(found && !found->empty()) << "no settings window";
  const unsigned long settings = std::stoul(found->substr(0, found->find('\n')));
  ASSERT_TRUE(wait_painted(settings, "settings-shown"));
  const std::string s = std::to_string(settings);
  // "+ Add Server", then the Name field of the form it opens.
  ASSERT_TRUE(xdotool({"mousemove", "--window", s, "240", "171", "click", "1"}));
  ASSERT_TRUE(wait_settled(settings, "the add form drawn"));
  g_object_unref(screenshot(settings, "settings-add-form"));
  ASSERT_TRUE(xdotool({"mousemove", "--window", s, "130", "174", "click", "1"}));
  ASSERT_TRUE(xdotool({"type", "Lab box"}));
  ASSERT_TRUE(xdotool({"mousemove", "--window", s, "350", "174", "click", "1"}));
  ASSERT_TRUE(xdotool({"type", "http://127.0.0.1:9"}));
  ASSERT_TRUE(wait_settled(settings, "the typed fields drawn"));
  g_object_unref(screenshot(settings, "settings-typed"));
  ASSERT_TRUE(xdotool({"mousemove", "--window", s, "45", "210", "click", "1"}));
  const auto file = data_dir() / "app_settings.json";
  ASSERT_TRUE(wait_for(
      [&] {
        if (!std::filesystem::exists(file)) return false;
        auto saved = nlohmann::json::parse(ulvane::testing::read_file(file), nullptr, false);
        if (saved.is_discarded()) return false;
        for (const auto& server : saved.value("servers", nlohmann::json::array()))
          if (server.value("name", "") == "Lab box" &&
              server.value("url", "") == "http://127.0.0.1:9")
            return true;
        return false;
      },
      "the server saved in app_settings.json"));
  g_object_unref(screenshot(settings, "settings-added"));
}

TEST_F(ProgramE2E, AClickOAndTypedTextWriteTheFirstCellOfAnEmptyPage) {
  auto pages = seed_empty_pages_left_open({"Empty page"});
  ASSERT_EQ(pages.size(), 1u);
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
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
  unsigned long window = start();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return active_window() == window; }, "the main window active"));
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
