// The desktop client as a user starts it: the release `ulvane` on an Xvfb of its own under
// openbox, with HOME in a temporary folder.
//
// - Cold start to the first painted main window on a database of 100,000 cells (target under
//   500 ms), against the same start on an empty database (the baseline of this run).
// - Resident memory once a page of 10,000 cells is open (target under 150 MB), against the
//   client with no page open.
// - CPU while idle with every listener running, over 10 s (target under 1% of a core).
// - Start to the first rows of a page of 10,000 cells open at start, in a database of
//   1,000,000 cells (target under 300 ms; the ratio is to the empty start), and the same at
//   100,000 cells for comparison. The 1,000,000-cell file is ULV_BENCH_DB (made as the header
//   of bench/cell_editing.cpp says), used in place; its page is the top-level tree nearest
//   10,000 cells, made by the first run and opened again by the next ones.
//
// "Painted" is a window no longer one flat colour; "first rows" is a window with nine tenths of
// the text it shows once settled (measured by an unmeasured start of the same home first).
// Every client, the window manager, Xvfb and the temporary homes are gone when the program
// ends, also when it fails.
//
// Usage: ULV_BENCH_DB=FILE build/release/bench/bench_desktop [ULVANE]
//   (default ULVANE: build/release/src/ulvane)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kit/gtk/tests/window_manager.hpp"
#include "kit/gtk/tests/xvfb.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/http/server.hpp"
#include "server/src/queries/app_data.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "src/api/client.hpp"

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using base::Uuid;
using Clock = std::chrono::steady_clock;
namespace queries = ulv_server::queries;

constexpr double kStartTargetMs = 500;
constexpr double kRssTargetMb = 150;
constexpr double kIdleTargetPercent = 1;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

void save(const ulvane::api::ApiClient& client, const std::vector<ulvane::api::CellRecord>& cells) {
  if (auto saved = client.save_cell_records(cells); !saved)
    throw std::runtime_error(fmt::format("cannot save cells: {}", saved.error()));
}

// A HOME whose data folder holds `cells` cells (100 per root) and, with `page_cells`, a page of
// that many cells that the main window opens at start.
struct Home {
  std::filesystem::path dir;
  Home(std::size_t cells, std::size_t page_cells) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvane-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    auto data = dir / ".kestrove" / "ulvane";
    std::filesystem::create_directories(data);
    std::filesystem::permissions(dir / ".kestrove", std::filesystem::perms::owner_all);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    if (cells == 0) return;
    // A constructor that throws runs no destructor: the folder goes here then.
    try {
      fill(data / "cells.sqlite", cells, page_cells);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      throw;
    }
  }
  static void fill(const std::filesystem::path& db, std::size_t cells, std::size_t page_cells) {
    auto server = ulv_server::http::start_web_server_and_wait(db.string(), 0, std::nullopt);
    if (!server) throw std::runtime_error(server.error());
    auto client = *ulvane::api::ApiClient::create(fmt::format("http://127.0.0.1:{}", server->port));
    std::vector<ulvane::api::CellRecord> batch;
    std::vector<Uuid> roots;
    std::optional<Uuid> root, previous;
    for (std::size_t i = 0; i < cells; ++i) {
      ulvane::api::CellRecord r;
      r.id = Uuid::generate_v4();
      r.content = fmt::format("cell {} with a line of ordinary text", i);
      if (i % 100 == 0) {
        root = r.id;
        previous.reset();
        roots.push_back(r.id);
      } else {
        r.parent_id = root;
        r.previous_sibling_id = previous;
        previous = r.id;
      }
      batch.push_back(r);
      // Batches a busy machine saves well within the client's 3 s limit on a request.
      if (batch.size() == 250) {
        save(client, batch);
        batch.clear();
      }
    }
    if (!batch.empty()) save(client, batch);
    if (page_cells == 0) return;
    auto conn = ulv_server::db::Connection::open(db.string());
    if (!conn || !queries::init_database(*conn)) throw std::runtime_error("cannot open database");
    auto page = queries::create_page(*conn, "Ten thousand", std::nullopt);
    if (!page) throw std::runtime_error(page.error());
    for (std::size_t r = 0; r < page_cells / 100 && r < roots.size(); ++r)
      (void)queries::add_page_root(*conn, *page, roots[r]);
    (void)queries::save_app_data(*conn, "main_window_current_page",
                                 nlohmann::json{{"current_page_id", page->to_string()}});
  }
  // The database at `from` (linked, not copied: it is large), with a page holding its top-level
  // tree of (nearest to) 10,000 cells open at start. The page of an earlier run is used again:
  // a cell is the root of one page only.
  explicit Home(const std::filesystem::path& from) : Home(0, 0) {
    auto db = dir / ".kestrove" / "ulvane" / "cells.sqlite";
    std::filesystem::create_symlink(std::filesystem::absolute(from), db);
    auto conn = ulv_server::db::Connection::open(db.string());
    if (!conn || !queries::init_database(*conn)) throw std::runtime_error("cannot open database");
    auto root = tree_of_ten_thousand(*conn);
    if (!root) throw std::runtime_error("no tree of about 10,000 cells in " + from.string());
    std::optional<Uuid> page;
    if (auto held = conn->prepare(
            "SELECT pr.page_id FROM page_roots pr JOIN pages p ON p.id = pr.page_id"
            " WHERE pr.root_cell_id = ?1 AND p.deleted_at IS NULL");
        held && held->bind(1, root->to_string()) && held->step().value_or(false)) {
      page = Uuid::parse(held->text(0).value_or(""));
    }
    if (!page) {
      auto made = queries::create_page(*conn, "Ten thousand", std::nullopt);
      if (!made) throw std::runtime_error(made.error());
      if (auto added = queries::add_page_root(*conn, *made, *root); !added)
        throw std::runtime_error(added.error());
      page = *made;
    }
    (void)queries::save_app_data(*conn, "main_window_current_page",
                                 nlohmann::json{{"current_page_id", page->to_string()}});
  }
  // Among the top-level cells with many children, the one whose tree is nearest 10,000 cells.
  static std::optional<Uuid> tree_of_ten_thousand(ulv_server::db::Connection& conn) {
    auto candidates = conn.prepare(
        "SELECT c.parent_id FROM cells c JOIN cells p ON p.id = c.parent_id"
        " WHERE p.parent_id IS NULL GROUP BY c.parent_id HAVING COUNT(*) >= 50");
    if (!candidates) return std::nullopt;
    std::optional<Uuid> best;
    std::int64_t best_distance = 0;
    while (candidates->step().value_or(false)) {
      auto id = Uuid::parse(candidates->text(0).value_or(""));
      if (!id) continue;
      auto size = conn.prepare(
          "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL"
          " SELECT c.id FROM cells c JOIN t ON c.parent_id = t.id) SELECT COUNT(*) FROM t");
      if (!size || !size->bind(1, id->to_string()) || !size->step().value_or(false)) continue;
      const std::int64_t distance = std::abs(size->int64(0).value_or(0) - 10'000);
      if (!best || distance < best_distance) {
        best = id;
        best_distance = distance;
      }
    }
    return best;
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// The client's top-level window named "Ulvane" as the window manager lists it, or 0.
Window find_main_window(Display* display) {
  Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, windows[i], &name) && name) {
        if (std::string(name) == "Ulvane") found = windows[i];
        XFree(name);
      }
    }
    XFree(data);
  }
  return found;
}

// What the window shows: painted at all (no longer one flat colour, as a window is before its
// first frame), and how many of the probed pixels are text-dark.
struct Probe {
  bool painted = false;
  int dark = 0;
};
Probe probe(Display* display, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return {};
  int dark = 0, black = 0, probed = 0, like_first = 0;
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < a.height; y += 2)
    for (int x = 0; x < a.width; x += 2) {
      unsigned long p = XGetPixel(image, x, y);
      ++probed;
      if (p == first) ++like_first;
      int sum = static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
      if (sum < 30) ++black;
      else if (sum < 360) ++dark;
    }
  XDestroyImage(image);
  // An empty window has a sidebar, borders and a few labels: far from one flat colour.
  const bool flat = like_first > probed - probed / 200;
  return {!flat && black < probed / 2, dark};
}

struct Client {
  pid_t pid = -1;
  Client(const std::string& program, const Home& home, std::uint16_t port,
         const std::filesystem::path& runtime) {
    std::vector<std::string> env = {"HOME=" + home.dir.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string(),
                                    fmt::format("ULVANE_PORT={}", port), "ULVANE_LOG=ulvane=warn"};
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("HOME=", 0) && kv.rfind("XDG_RUNTIME_DIR=", 0) && kv.rfind("ULVANE_", 0))
        env.push_back(kv);
    }
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Client() {
    ::kill(pid, SIGTERM);
    int status = 0;
    // A client that does not end on its own within 5 s is killed: none is left behind.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  long rss_kb() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  double cpu_seconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fields = text.substr(text.rfind(')') + 2);
    std::istringstream rest(fields);
    std::string skip;
    for (int i = 0; i < 11; ++i) rest >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

// Milliseconds from the spawn to the first painted main window with at least `dark` text
// pixels probed (its first content).
double start_to_paint(Display* display, Client& client, Clock::time_point begin, int dark = 0) {
  const auto give_up = begin + std::chrono::seconds(60);
  Probe last;
  while (Clock::now() < give_up) {
    // Looked up each time: a window of the client before may still be listed.
    if (Window window = find_main_window(display)) {
      last = probe(display, window);
      if (last.painted && last.dark >= dark) return ms_since(begin);
    }
    int status = 0;
    if (::waitpid(client.pid, &status, WNOHANG) == client.pid)
      throw std::runtime_error("the client ended during start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error(fmt::format(
      "no painted main window within a minute (last probe: painted {}, {} text pixels of {})",
      last.painted, last.dark, dark));
}

// The text pixels of the main window once a start has settled (3 s after its first paint).
int settled_dark(Display* display, const std::string& program, const Home& home,
                 const Home& runtime) {
  Client client(program, home, free_port(), runtime.dir);
  start_to_paint(display, client, Clock::now());
  int most = 0;
  const auto until = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < until) {
    if (Window window = find_main_window(display))
      most = std::max(most, probe(display, window).dark);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return most;
}

// A start shows the page's first rows once its window has nine tenths of the text it settles
// with; a page's rows must add far more text than the window without a page shows.
int first_rows_dark(int settled, int without_page, const char* what) {
  if (settled < without_page + 1000)
    throw std::runtime_error(fmt::format("the page of {} shows no rows ({} text pixels, {} "
                                         "without a page)",
                                         what, settled, without_page));
  return settled * 9 / 10;
}

constexpr double kPagedStartTargetMs = 300;

int run(int argc, char** argv) {
  // The server that fills the files here says nothing below a warning.
  spdlog::set_level(spdlog::level::warn);
  std::string program = argc > 1 ? argv[1] : "build/release/src/ulvane";
  kit::gtk_test::Xvfb xvfb;
  if (!xvfb.start()) {
    std::fprintf(stderr, "bench_desktop: no Xvfb: %s\n", xvfb.error().c_str());
    return 1;
  }
  kit::gtk_test::WindowManager wm;
  if (!wm.start()) {
    std::fprintf(stderr, "bench_desktop: no window manager: %s\n", wm.error().c_str());
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  struct CloseDisplay {
    Display* d;
    ~CloseDisplay() { XCloseDisplay(d); }
  } close_display{display};
  // Windows come and go under the probes; a vanished one is simply not painted.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  std::printf("preparing databases (100,000 cells)...\n");
  std::fflush(stdout);
  Home empty(0, 0), big(100'000, 0), paged(100'000, 10'000);
  Home runtime(0, 0);
  // The 1,000,000-cell file (see bench_cell_editing), when given.
  std::optional<Home> million;
  if (const char* from = std::getenv("ULV_BENCH_DB"); from && *from) million.emplace(from);

  auto measure = [&](const Home& home, int starts, int dark) {
    std::vector<double> ms;
    for (int i = 0; i < starts; ++i) {
      auto begin = Clock::now();
      Client client(program, home, free_port(), runtime.dir);
      ms.push_back(start_to_paint(display, client, begin, dark));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  };
  // The first start of a file builds its search index and warms the page cache: not measured.
  // These starts also tell how much text each window shows once settled.
  measure(empty, 1, 0);
  const int without_page = settled_dark(display, program, big, runtime);
  const int paged_dark =
      first_rows_dark(settled_dark(display, program, paged, runtime), without_page, "100,000");
  std::optional<int> million_dark;
  if (million)
    million_dark = first_rows_dark(settled_dark(display, program, *million, runtime),
                                   without_page, "1,000,000");
  const double empty_ms = measure(empty, 5, 0);
  const double big_ms = measure(big, 5, 0);
  bool ok = big_ms < kStartTargetMs;
  std::printf("cold start to painted main window: empty %.0f ms, 100,000 cells %.0f ms "
              "(ratio %.2f, target < %.0f ms) %s\n",
              empty_ms, big_ms, big_ms / empty_ms, kStartTargetMs,
              big_ms < kStartTargetMs ? "ok" : "OVER TARGET");
  const double paged_ms = measure(paged, 5, paged_dark);
  std::printf("start to the first rows of a 10,000-cell page, 100,000 cells: %.0f ms "
              "(ratio to empty %.2f)\n",
              paged_ms, paged_ms / empty_ms);
  if (million) {
    const double million_ms = measure(*million, 5, *million_dark);
    ok = ok && million_ms < kPagedStartTargetMs;
    std::printf("start to the first rows of a 10,000-cell page, 1,000,000 cells: %.0f ms "
                "(ratio to empty %.2f, target < %.0f ms) %s\n",
                million_ms, million_ms / empty_ms, kPagedStartTargetMs,
                million_ms < kPagedStartTargetMs ? "ok" : "OVER TARGET");
  } else {
    ok = false;
    std::printf("start to the first rows of a 10,000-cell page, 1,000,000 cells: not measured "
                "(set ULV_BENCH_DB) OVER TARGET\n");
  }

  long bare_kb = 0, page_kb = 0;
  double idle_percent = 0;
  {
    Client client(program, big, free_port(), runtime.dir);
    start_to_paint(display, client, Clock::now());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bare_kb = client.rss_kb();
  }
  {
    Client client(program, paged, free_port(), runtime.dir);
    start_to_paint(display, client, Clock::now(), paged_dark);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    page_kb = client.rss_kb();
    const double before = client.cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    idle_percent = (client.cpu_seconds() - before) / 10.0 * 100.0;
  }
  const double page_mb = static_cast<double>(page_kb) / 1024.0;
  ok = ok && page_mb < kRssTargetMb && idle_percent < kIdleTargetPercent;
  std::printf("resident memory with a 10,000-cell page open: %.0f MB, without a page %.0f MB "
              "(ratio %.2f, target < %.0f MB) %s\n",
              page_mb, static_cast<double>(bare_kb) / 1024.0,
              static_cast<double>(page_kb) / static_cast<double>(bare_kb), kRssTargetMb,
              page_mb < kRssTargetMb ? "ok" : "OVER TARGET");
  std::printf("idle CPU over 10 s with every listener running: %.2f%% of a core (target < %.0f%%) "
              "%s\n",
              idle_percent, kIdleTargetPercent,
              idle_percent < kIdleTargetPercent ? "ok" : "OVER TARGET");
  return ok ? 0 : 1;
}

}  // namespace

// Every failure ends here, after the clients, the window manager, Xvfb and the temporary homes
// are gone: an exception leaving main would skip their destructors.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_desktop: %s\n", e.what());
    return 1;
  }
}
