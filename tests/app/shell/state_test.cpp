/*
 * Drives the shell's functions that share work between the main and the focus window, and checks
 * the order of window calls in the fakes' log, what the server has stored, and the messages
 * logged. A test sets the fakes' flags, calls a function and takes the log, so flags and roots
 * carry over from step to step inside a test. Work put off to a later task or timer is run by
 * run_until_parked or advance. The last tests use StateLock alone, without the fixture.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/api/stub_server.hpp"
#include "tests/app/shell/shell_fixture.hpp"

namespace ulvane::app::state::testing {
namespace {

using Calls = std::vector<std::string>;

TEST_F(ShellTest, HandsTheDisplayBetweenMainAndFocusWindow) {
  // The main window closes while no focus window exists: one is made.
  surface_focus_window(shell.state, app());
  EXPECT_EQ(shell.log.take(), Calls{"focus.open_or_focus_window"});

  // The main window comes back: the panel gets the shared roots first, then the window hides.
  shell.main->open = true;
  ASSERT_TRUE(sync_focus_window_to_main(shell.state, app()).ok());
  EXPECT_EQ(shell.log.take(), (Calls{"focus.get_or_init_focus_roots_model",
                                     "main.update_focus_panel", "focus.hide_window"}));
  // The panel holds the very same model object, not a copy, so both displays see one list of
  // roots.
  EXPECT_EQ(shell.main->panel, shell.focus->model);
  EXPECT_TRUE(shell.focus->open);
  EXPECT_FALSE(shell.focus->visible);

  // Closed again: the hidden window is shown, not made anew.
  shell.main->open = false;
  surface_focus_window(shell.state, app());
  EXPECT_EQ(shell.log.take(), Calls{"focus.show_window"});

  // A failed hide is returned, after the panel was updated.
  shell.focus->hide_error = base::fail("window not found");
  auto synced = sync_focus_window_to_main(shell.state, app());
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error(), "window not found");
  EXPECT_EQ(shell.log.take(), (Calls{"focus.get_or_init_focus_roots_model",
                                     "main.update_focus_panel", "focus.hide_window"}));

  // Without a focus window only the panel is updated.
  shell.focus->open = false;
  // hide_error is still set, so an ok result also shows that no hide was tried.
  ASSERT_TRUE(sync_focus_window_to_main(shell.state, app()).ok());
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.get_or_init_focus_roots_model", "main.update_focus_panel"}));
}

TEST_F(ShellTest, OpeningTheFocusWindowDropsRootsWhoseCellsAreGone) {
  Uuid kept = put("kept");
  Uuid parent = put("parent");
  Uuid child = put("child", parent);
  Uuid gone = Uuid::generate_v4();
  // Of these four, the unknown id and the empty path are dropped, which gives the 2 stale and 2
  // valid paths logged below. A nested path stays whole.
  save_roots({{kept}, {gone}, {}, {parent, child}});

  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  auto saved = cells().load_focus_window_root_paths();
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, (std::vector<std::vector<Uuid>>{{kept}, {parent, child}}));
  EXPECT_EQ(log.lines_starting("info 🧹"),
            Calls{"info 🧹 Cleaned up 2 stale root paths (cells no longer exist in database)"});
  EXPECT_EQ(log.lines_starting("info Auto-opening"),
            Calls{"info Auto-opening focus window with 2 valid root paths"});
  // The model reloads before the window opens; the other way round, the window could come up with
  // the dropped roots.
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.reload_focus_roots_model", "focus.open_or_focus_window"}));
}

TEST_F(ShellTest, OpeningTheFocusWindowWithNothingSavedSavesNothing) {
  ASSERT_TRUE(cells().delete_app_data("focus_window_config").ok());
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  EXPECT_EQ(log.lines_starting("info Auto-opening"),
            Calls{"info Auto-opening focus window with 0 valid root paths"});
  EXPECT_TRUE(log.lines_starting("info 🧹").empty());
  auto saved = cells().load_app_data("focus_window_config");
  ASSERT_TRUE(saved.ok());
  // The read succeeds but finds no value: opening must not write an empty list where there was
  // none.
  EXPECT_FALSE(saved->has_value());
  EXPECT_TRUE(shell.focus->open);
}

// A root is dropped only on the server's "no such cell"; a failing or silent server keeps it.
TEST_F(ShellTest, OpeningTheFocusWindowKeepsRootsWhoseCellsCouldNotBeRead) {
  const Uuid missing = Uuid::generate_v4();
  const Uuid failing = Uuid::generate_v4();
  const Uuid silent = Uuid::generate_v4();
  // The pieces join into one reply whose root_paths holds three paths of one id each:
  // [[missing],[failing],[silent]].
  const std::string config = R"({"success":true,"data":{"key":"focus_window_config","value":)"
                             R"({"root_paths":[[")" +
                             missing.to_string() + R"("],[")" + failing.to_string() + R"("],[")" +
                             silent.to_string() + R"("]]}}})";
  api::testing::StubServer server(
      [&](const api::testing::StubRequest& request, api::testing::StubConnection& connection) {
        const auto& target = request.target;
        // Only a GET is answered with the list. The PUT that saves it falls through to the general
        // success at the end, and its body is examined afterwards.
        if (request.method == "GET" && target.find("/app-data/") != std::string::npos) {
          connection.respond(200, config);
        } else if (target.find(missing.to_string()) != std::string::npos) {
          connection.respond(404, R"({"success":false,"error":"Cell not found"})");
        } else if (target.find(failing.to_string()) != std::string::npos) {
          connection.respond(500, R"({"success":false,"error":"database is locked"})");
        } else if (target.find(silent.to_string()) != std::string::npos) {
          connection.wait(std::chrono::seconds(10));  // past the client's request time-out
        } else {
          connection.respond(200, R"({"success":true,"data":null})");
        }
      });
  cells().set_api_client(*api::ApiClient::create(server.url()));

  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  std::string saved_body;
  for (const auto& request : server.requests()) {
    // Later bodies overwrite earlier ones, so the last save counts. Without any PUT the text stays
    // empty: the first check below would pass, but the two after it would fail.
    if (request.method == "PUT") saved_body = request.body;
  }
  EXPECT_EQ(saved_body.find(missing.to_string()), std::string::npos);
  EXPECT_NE(saved_body.find(failing.to_string()), std::string::npos) << saved_body;
  EXPECT_NE(saved_body.find(silent.to_string()), std::string::npos) << saved_body;
  EXPECT_EQ(log.lines_starting("info Auto-opening"),
            Calls{"info Auto-opening focus window with 2 valid root paths"});
}

TEST_F(ShellTest, AddsACellToTheDisplayInUse) {
  Uuid a = put("a");
  Uuid b = put("b");

  // Neither window open: the focus window opens, subscribes, takes the root, then animates.
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(a), app()).ok());
  // Subscribing follows the opening because it needs the view, and the animation comes last, when
  // the root is in place.
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.open_or_focus_window", "focus.subscribe_window_empty",
                   "focus.add_cell_to_window(activate)", "focus.trigger_show_animation"}));

  // Main window open, focus window open: added without activation, then handed to the main
  // window, whose panel selects the new root.
  shell.main->open = true;
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(b), app()).ok());
  EXPECT_EQ(
      shell.log.take(),
      (Calls{"focus.add_cell_to_window", "focus.get_or_init_focus_roots_model",
             "main.update_focus_panel", "focus.hide_window", "main.select_focus_panel_root"}));
  EXPECT_EQ(shell.main->selected_root, b);

  // Main window open, no focus window: only the shared model takes it; no window opens.
  shell.focus->open = false;
  // Clearing the flag alone keeps the model, so the roots of the earlier steps are still there and
  // the new path lands at the end.
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier{{a, b}}, app()).ok());
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.add_root_to_focus_model", "focus.get_or_init_focus_roots_model",
                   "main.update_focus_panel", "main.select_focus_panel_root"}));
  EXPECT_EQ(shell.focus->model->roots.back(), (PathIdentifier{{a, b}}));

  // Main window open but hidden: the focus window is the display in use and stays on screen.
  shell.main->shown = false;
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(b), app()).ok());
  // The same calls as with no main window at all: an open window that is not shown does not count
  // as a display.
  EXPECT_EQ(shell.log.take(),
            (Calls{"focus.open_or_focus_window", "focus.subscribe_window_empty",
                   "focus.add_cell_to_window(activate)", "focus.trigger_show_animation"}));
  EXPECT_TRUE(shell.focus->visible);
  shell.main->shown = true;

  // A path without ids is refused by the manager and nothing else happens.
  auto refused = add_cell_to_unified_window(shell.state, PathIdentifier{}, app());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "PathIdentifier has no current_id");
  EXPECT_EQ(shell.log.take(), Calls{"focus.add_root_to_focus_model"});
}

TEST_F(ShellTest, AppendsACellUnderTheFocusedCell) {
  Uuid root = put("root");
  Uuid a = put("a", root);
  Uuid b = put("b", a);
  Uuid c = put("c", a, b);
  // Gives the fake a view; without one, focused_path reports nothing at all.
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());

  // previous is the sibling the cell must follow; placed is the path that must have the focus
  // afterwards.
  struct Case {
    PathIdentifier focused;
    std::optional<Uuid> parent, previous;
    PathIdentifier placed;
  };
  Uuid first = put("first new");
  Uuid second = put("second new");
  // In the tree, root holds a, and a holds b and c. With [root] focused, first goes behind a under
  // root. With [root, a, b] focused, second goes between b and c, and the last id of the path is
  // swapped: [root, a, second].
  std::vector<std::pair<Uuid, Case>> cases = {
      // A root focused: last child of the root.
      {first, {PathIdentifier{{root}}, root, a, PathIdentifier{{root, first}}}},
      // A deeper cell focused: right after it, before its next sibling.
      {second, {PathIdentifier{{root, a, b}}, a, b, PathIdentifier{{root, a, second}}}},
  };
  for (const auto& [cell, expected] : cases) {
    SCOPED_TRACE(expected.focused.to_debug_string());
    shell.focus->focused = expected.focused;
    ASSERT_TRUE(append_cell_to_focused_cell(shell.state, cell, app()).ok());
    auto placed = record(cell);
    EXPECT_EQ(placed.parent_id, expected.parent);
    EXPECT_EQ(placed.previous_sibling_id, expected.previous);
    EXPECT_EQ(shell.focus->focused, expected.placed);
  }
  // c followed b before; inserting second between them must also relink c.
  EXPECT_EQ(record(c).previous_sibling_id, second);

  // Failures before the move leave the cell where it is.
  Uuid loose = put("loose");
  // A focused path with no ids and no focused path at all, tried further down, give different
  // errors.
  shell.focus->focused = PathIdentifier{};
  auto empty = append_cell_to_focused_cell(shell.state, loose, app());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "Invalid focused path");
  shell.focus->focused.reset();
  auto none = append_cell_to_focused_cell(shell.state, loose, app());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No focused path found in floating window");
  EXPECT_EQ(record(loose).parent_id, std::nullopt);
}

TEST_F(ShellTest, RemovingARootFromThePanelSavesTheOthers) {
  Uuid a = put("a");
  Uuid b = put("b");
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(a), app()).ok());
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier{{a, b}}, app()).ok());
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(b), app()).ok());

  // The roots are [a], [a, b] and [b]. Removing b drops the last two and saves [[a]]; comparing
  // just the first id would keep [a, b].
  ASSERT_TRUE(remove_cell_from_focus_panel(shell.state, b, app()).ok());
  EXPECT_EQ(*cells().load_focus_window_root_paths(), (std::vector<std::vector<Uuid>>{{a}}));
  EXPECT_EQ(shell.focus->model->roots.size(), 3u);  // the model is not touched
}

TEST_F(ShellTest, AnEmptiedFocusWindowClosesAfterTheUpdateThatEmptiedIt) {
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(put("a")), app()).ok());
  shell.log.take();
  // The subscribed callback runs inside the update here, so the shell must put the close off to a
  // later task, which run_until_parked then runs.
  shell.focus->remove_all_roots(app());
  EXPECT_FALSE(shell.focus->closed_during_update);
  t.run_until_parked();
  EXPECT_EQ(shell.log.take(), Calls{"focus.close_window"});
  EXPECT_FALSE(shell.focus->open);
  EXPECT_EQ(log.lines_starting("info ✅ Successfully closed"),
            Calls{"info ✅ Successfully closed unified floating window"});
}

TEST_F(ShellTest, APoisonedStateKeepsTheFocusWindowOpen) {
  ASSERT_TRUE(add_cell_to_unified_window(shell.state, PathIdentifier::root(put("a")), app()).ok());
  shell.log.take();
  shell.poison();
  EXPECT_TRUE(shell.state.is_poisoned());
  // The callback still fires, but the task that would close the window cannot take the state and
  // gives up with an error.
  shell.focus->remove_all_roots(app());
  t.run_until_parked();
  EXPECT_TRUE(shell.focus->open);
  EXPECT_EQ(log.lines_starting("error"),
            Calls{"error ❌ Failed to lock global state for window closure"});
  EXPECT_FALSE(sync_focus_window_to_main(shell.state, app()).ok());
  EXPECT_TRUE(shell.log.take().empty());
}

struct CountingClipboard : platform::ClipboardSource {
  std::atomic<std::int64_t> changes{0};
  std::int64_t change_count() override { return changes; }
  base::Result<platform::ClipboardImage> read_image() override {
    return base::fail(base::ErrorKind::not_found, "no image");
  }
  base::Result<std::string> read_text() override { return std::string("copied elsewhere"); }
};

TEST_F(ShellTest, AClipboardChangeEmptiesTheCopiedCells) {
  auto clipboard = std::make_shared<CountingClipboard>();
  // The state has no watcher yet, so this start only warns; the second one, after emplace, is the
  // one that takes effect.
  start_clipboard_monitoring(shell.state, app(), clipboard);
  EXPECT_EQ(log.lines_starting("warning"),
            Calls{"warning clipboard_watcher is None, cannot start monitoring"});

  ASSERT_TRUE(shell.state
                  .with([](GlobalState& s) {
                    s.clipboard_watcher.emplace();
                    s.global_clipboard = CopiedCell{CopiedCell::Kind::Reference, Uuid::generate_v4()};
                  })
                  .ok());
  start_clipboard_monitoring(shell.state, app(), clipboard);
  t.advance(std::chrono::milliseconds(100));
  auto copied = [&] {
    return *shell.state.with([](GlobalState& s) { return s.global_clipboard; });
  };
  EXPECT_TRUE(copied().has_value());
  // From 0 to 1: something else was copied, so the cell must be gone within the next 100 ms of
  // virtual time.
  clipboard->changes = 1;
  t.advance(std::chrono::milliseconds(100));
  EXPECT_FALSE(copied().has_value());
}

TEST(StateLock, AHolderLeftByAnExceptionPoisonsItUntilCleared) {
  StateLock<int> lock("numbers");
  ASSERT_TRUE(lock.with([](int& n) { n = 1; }).ok());
  // n is already 2 when the exception leaves. Nothing rolls it back, which is why the last check
  // reads 2 and not 1.
  EXPECT_THROW((void)lock.with([](int& n) -> int {
    n = 2;
    throw std::runtime_error("half done");
  }),
               std::runtime_error);
  auto again = lock.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_kind(), base::ErrorKind::conflict);
  // The failed attempt released the lock: another thread gets the same answer, not a hang.
  bool poisoned_there = false;
  // join() comes before the flag is read, so the two threads never touch it at once.
  std::thread([&] { poisoned_there = !lock.lock().ok(); }).join();
  EXPECT_TRUE(poisoned_there);
  lock.clear_poison();
  EXPECT_EQ(*lock.with([](int& n) { return n; }), 2);
}

#ifndef NDEBUG
// The block runs in a child process, so the abort does not end the test program; the text is
// matched against the child's error output.
TEST(StateLockDeathTest, LockingAgainOnTheHoldingThreadStopsTheProgram) {
  StateLock<int> lock("numbers");
  EXPECT_DEATH(
      {
        auto outer = lock.lock();
        auto inner = lock.lock();
      },
      "numbers locked again on the thread that holds it");
}
#endif

}  // namespace
}  // namespace ulvane::app::state::testing
