// The start-up sequence over fake steps and fake windows: what each failure prints and the
// exit code it leads to, and what is left out after an early end. What a person meets after a
// start that succeeds is tested on the program itself (tests/main/start_up_program_test.cpp).

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/logging/logging.hpp"
#include "src/main/startup.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"

namespace ulvane::main {
namespace {

using app::state::testing::CallLog;
using app::state::testing::FakeShell;
using Calls = std::vector<std::string>;

// Stands in for the work behind start-up, so that start_gui runs without a server, threads or
// windows. A call leaves its name, often with its arguments, in a shared log, and the tests read
// order and extent of a start from that log. The public fields choose the outcome and must be set
// before start_gui is called.
class FakeSteps : public StartupSteps {
 public:
  explicit FakeSteps(CallLog& log) : log_(log) {}

  // Names of the steps that are to fail, spelt exactly as they are logged, arguments included:
  // "server(3000)" matches, "server" does not. Only methods that go through step() look here;
  // naming any other, such as "themes", changes nothing.
  std::set<std::string> failing;
  bool server_answers = true;
  bool web_dist_is_dir = false;
  std::string active_url = "http://localhost:3000";
  // The directory last handed to start_web_server. It stays nullopt until that call, so a value
  // found here must have come from start_gui.
  std::optional<std::string> static_dir;

  base::Result<void> init_blob_manager(kit::App&) override { return step("blob"); }
  void init_toast_container(kit::App&) override { log_.add("toasts"); }
  base::Result<void> init_cell_manager(kit::App&) override { return step("cells"); }
  base::Result<void> init_trace_manager(kit::App&) override { return step("traces"); }
  bool is_directory(const std::string& path) override {
    log_.add("is_directory(" + path + ")");
    return web_dist_is_dir;
  }
  base::Result<void> start_web_server(std::uint16_t port,
                                      std::optional<std::string> dir) override {
    // Kept apart from the log entry, which holds the port alone, so kUpToServer is the same with
    // or without a directory. It is stored before step() and therefore recorded even when the
    // server is told to fail.
    static_dir = dir;
    return step("server(" + std::to_string(port) + ")");
  }
  base::Result<void> init_api_client(std::uint16_t port) override {
    return step("api(" + std::to_string(port) + ")");
  }
  bool wait_for_server(std::uint32_t attempts, std::uint64_t delay_ms) override {
    // Logged as attempts x delay: "wait(40x50)" is 40 attempts with a delay of 50 ms. The answer
    // comes at once, so a test of an unanswering server costs no waiting.
    log_.add("wait(" + std::to_string(attempts) + "x" + std::to_string(delay_ms) + ")");
    return server_answers;
  }
  std::string active_server_url() override { return active_url; }
  std::string default_server_url() override { return "http://localhost:3000"; }
  base::Result<void> set_cell_manager_client(kit::App&, const std::string& url) override {
    return step("cell_client(" + url + ")");
  }
  base::Result<void> init_api_client_with_url(const std::string& url) override {
    return step("api_url(" + url + ")");
  }
  void start_event_task(kit::App&, const std::string& url) override {
    log_.add("events(" + url + ")");
  }
  void init_themes(kit::App&) override { log_.add("themes"); }
  // These two run under the global-state lock, by design.
  void install_window_managers(app::state::GlobalState&, kit::App&) override {
    log_.calls.push_back("managers");
  }
  void ensure_clipboard_watcher(app::state::GlobalState&) override {
    log_.calls.push_back("clipboard_watcher");
  }
  void start_clipboard_monitoring(kit::App&) override { log_.add("clipboard"); }
  // The interface gives only a bool here, so the text "urls broke" is dropped and cannot turn up
  // in the warning.
  bool start_url_task(kit::App&) override { return step("urls").ok(); }
  base::Result<void> start_input_listener() override { return step("listener"); }
  void init_window_requests(kit::App&) override { log_.add("requests"); }
  void init_hotkey(kit::App&, bool debug) override {
    log_.add(debug ? "hotkey(debug)" : "hotkey");
  }
  void init_key_bindings(kit::App&) override { log_.add("keys"); }
  void install_open_main_window_handler(kit::App&) override { log_.add("open_main_handler"); }
  void start_selection_capture(kit::App&) override { log_.add("selection"); }
  void install_quit_handler(kit::App&) override { log_.add("quit_handler"); }
  void set_menu(kit::App&) override { log_.add("menu"); }
  void activate(kit::App&) override { log_.add("activate"); }

 private:
  base::Result<void> step(const std::string& name) {
    // Logged before the failure is decided, so a failing step is still in the log, as its last
    // entry when start-up ends there. The error reads "<name> broke", which the expected messages
    // below quote.
    log_.add(name);
    if (failing.count(name)) return base::fail(base::ErrorKind::io, "{} broke", name);
    return {};
  }
  // Not owned: the log must outlive this object. Tests pass the log of a FakeShell, so steps and
  // window calls form one sequence whose order can be compared.
  CallLog& log_;
};

// The log up to and including the attempt to start the server. It is the same whether that attempt
// succeeds or fails.
const Calls kUpToServer = {"blob", "toasts", "cells", "traces", "is_directory(web/dist)",
                           "server(3000)"};
// What follows a successful wait in a non-debug start with the default server active; hence
// "hotkey" without "(debug)" and no "api_url(...)" entry. The "main." and "focus." entries are
// written by the fake windows, not by FakeSteps.
const Calls kAfterWait = {"cell_client(http://localhost:3000)",
                          "events(http://localhost:3000)",
                          "themes",
                          "managers",
                          "clipboard_watcher",
                          "clipboard",
                          "urls",
                          "listener",
                          "requests",
                          "hotkey",
                          "keys",
                          "open_main_handler",
                          "selection",
                          "main.open_or_focus_window",
                          "focus.get_or_init_focus_roots_model",
                          "main.update_focus_panel",
                          "quit_handler",
                          "menu",
                          "activate"};

Calls concat(std::initializer_list<Calls> parts) {
  Calls out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class StartGui : public ::testing::Test {
 protected:
  // The result is the exit code when start-up fails, or nullopt when there is none. nullopt alone
  // does not prove that windows opened: a poisoned state gives it too, so tests check the log as
  // well.
  std::optional<int> run(bool debug = false) {
    return start_gui(steps, debug, t.app(), shell.state, err);
  }
  // std::getline drops the line ends and an empty stream gives no lines. A missing final newline
  // does not show here; tests that care compare the whole string.
  std::vector<std::string> err_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Compares whole lines, level word included: "error ..." does not match the same text logged as
  // a warning.
  bool logged(const std::string& line) const {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  kit::TestApp t;
  FakeShell shell;
  // Must stay below shell: members are initialised in declaration order, and this one binds to
  // shell.log.
  FakeSteps steps{shell.log};
  std::ostringstream err;
  api::testing::LogCapture log{logging::logger("ulvane")};
};

TEST_F(StartGui, AFailedManagerOrClientEndsStartUpWithOneLineAndCodeOne) {
  struct Case {
    std::string step;
    std::string line;
    size_t calls;  // steps run, the failing one included
  };
  // The counts follow the sequence above: "cells" is 3 because "toasts" comes between it and
  // "blob"; "api(3000)" is 7, after the six of kUpToServer; "listener" is 16, being the eighth
  // entry of kAfterWait after those six, the api client and the wait. A step added or moved in
  // start-up shifts the later counts.
  const std::vector<Case> cases = {
      {"blob", "Failed to initialize global BlobManager: blob broke", 1},
      {"cells", "Failed to initialize global CellManager: cells broke", 3},
      {"traces", "Failed to initialize global TraceManager: traces broke", 4},
      {"api(3000)", "Failed to initialize API client: api(3000) broke", 7},
      {"cell_client(http://localhost:3000)",
       "Failed to create API client for active server: cell_client(http://localhost:3000) broke",
       9},
      {"listener", "failed to spawn thread: listener broke", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // A new shell for each case, so that neither log entries nor window state carry over from the
    // previous start.
    FakeShell fresh;
    FakeSteps failing(fresh.log);
    failing.failing = {c.step};
    std::ostringstream out;
    EXPECT_EQ(start_gui(failing, false, t.app(), fresh.state, out), 1);
    EXPECT_EQ(out.str(), c.line + "\n");
    auto calls = fresh.log.take();
    EXPECT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls.back(), c.step);
    EXPECT_FALSE(fresh.main->open);
  }
}

TEST_F(StartGui, UsesARunningServerWhenItsOwnCannotStart) {
  steps.failing = {"server(3000)"};
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(shell.log.take(), concat({kUpToServer, {"api(3000)", "wait(40x50)"}, kAfterWait}));
  EXPECT_TRUE(logged("warning ⚠️ Could not start embedded web server: server(3000) broke. Will "
                     "try to use existing server on port 3000."));
  EXPECT_TRUE(logged("info ✅ Connected to existing server on port 3000 (not embedded)"));
}

TEST_F(StartGui, NoServerAnsweringEndsStartUpWithTheMessageForItsCause) {
  steps.server_answers = false;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(err_lines(), std::vector<std::string>{"Embedded web server failed to become ready"});
  EXPECT_TRUE(logged("error Embedded web server failed to become ready"));
  // The log ends at the wait: no client is made for the active server and no event task is
  // started.
  EXPECT_EQ(shell.log.take(), concat({kUpToServer, {"api(3000)", "wait(40x50)"}}));

  // The second cause: its own server failed to start and no other one answers. The wait is the
  // same, but the message now tells the person what to do.
  FakeShell fresh;
  FakeSteps without(fresh.log);
  without.failing = {"server(3000)"};
  without.server_answers = false;
  std::ostringstream out;
  EXPECT_EQ(start_gui(without, false, t.app(), fresh.state, out), 1);
  EXPECT_EQ(out.str(),
            "No web server available on port 3000. Please start ulv-server or free the port.\n");
  EXPECT_TRUE(logged("error No web server available on port 3000 - cannot continue"));
  EXPECT_FALSE(fresh.main->open);
}

TEST_F(StartGui, DebugModeNeverAttachesToAServerAlreadyRunning) {
  steps.failing = {"server(3000)"};
  EXPECT_EQ(run(/*debug=*/true), 1);
  // It stops before any client is pointed at the port.
  EXPECT_EQ(shell.log.take(), kUpToServer);
  // Asserted, not expected, because the next check indexes the first line.
  ASSERT_EQ(err_lines().size(), 1u);
  EXPECT_NE(err_lines()[0].find("Debug mode needs its own server on port 3000"),
            std::string::npos);

  // With its own server it runs as usual, hot key included.
  FakeShell fresh;
  FakeSteps own(fresh.log);
  std::ostringstream out;
  EXPECT_EQ(start_gui(own, true, t.app(), fresh.state, out), std::nullopt);
  auto calls = fresh.log.take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "hotkey(debug)"), calls.end());
}

TEST_F(StartGui, ServesWebDistOnlyWhenItIsADirectory) {
  steps.web_dist_is_dir = true;
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(steps.static_dir, std::optional<std::string>("web/dist"));
  EXPECT_TRUE(logged("info 📁 Detected web/dist, serving web frontend from disk"));
}

TEST_F(StartGui, PointsTheProcessWideClientAtAnyOtherActiveServer) {
  struct Case {
    std::string url;
    bool switches;
  };
  // The second case shows that addresses are compared as text: a trailing slash alone makes the
  // URL differ from the default and causes a switch. The event task gets the active URL in all
  // three cases.
  for (const auto& c : std::vector<Case>{{"http://localhost:3000", false},
                                         {"http://localhost:3000/", true},
                                         {"http://10.0.0.2:3000", true}}) {
    SCOPED_TRACE(c.url);
    FakeShell fresh;
    FakeSteps other(fresh.log);
    other.active_url = c.url;
    std::ostringstream out;
    EXPECT_EQ(start_gui(other, false, t.app(), fresh.state, out), std::nullopt);
    auto calls = fresh.log.take();
    const bool switched =
        std::find(calls.begin(), calls.end(), "api_url(" + c.url + ")") != calls.end();
    EXPECT_EQ(switched, c.switches);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "events(" + c.url + ")"), calls.end());
  }

  // A failed switch is a warning; start-up goes on.
  steps.active_url = "http://10.0.0.2:3000";
  // The fixture's own shell and steps were not used by the loop, so this start begins with an
  // empty log.
  steps.failing = {"api_url(http://10.0.0.2:3000)"};
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(logged("warning Failed to switch global API client to http://10.0.0.2:3000: "
                     "api_url(http://10.0.0.2:3000) broke"));
  EXPECT_TRUE(shell.main->open);
}

TEST_F(StartGui, APoisonedStateEndsStartUpWithoutWindowsMenuOrHotKey) {
  shell.poison();
  // Ends early but without an exit code: the lock error goes to the log and nothing is printed.
  // The log stops after "themes", just before the first step that needs the global state.
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(shell.log.take(), concat({kUpToServer,
                                      {"api(3000)", "wait(40x50)",
                                       "cell_client(http://localhost:3000)",
                                       "events(http://localhost:3000)", "themes"}}));
  EXPECT_TRUE(logged("error Failed to acquire global state lock"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(StartGui, GoesOnWhenTheMainWindowOrTheUrlQueueIsMissing) {
  steps.failing = {"urls"};
  {
    // The inner block releases the lock before run(), which has to take it itself.
    auto guard = shell.state.lock();
    (*guard)->main_window_manager.reset();
  }
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(logged("warning Failed to auto-open main window: no main window manager"));
  EXPECT_TRUE(logged("warning Failed to take URL receiver - URL processing will not work"));
  auto calls = shell.log.take();
  // Only the end is compared: these three come last in a full start, so finding them shows that
  // neither missing part cut it short.
  EXPECT_EQ(Calls(calls.end() - 3, calls.end()), (Calls{"quit_handler", "menu", "activate"}));
}

}  // namespace
}  // namespace ulvane::main
