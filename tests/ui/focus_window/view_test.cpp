// The focus window's view in a headless App on the virtual clock: roots and WindowEmpty, the
// window mode, the background's opacity as the window paints it, dodging the pointer, the hot
// corner and the search panel.

#include "src/ui/focus_window/view.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "src/app/actions/actions.hpp"
#include "src/ui/toasts/toasts.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/ui/focus_window/focus_fixture.hpp"

namespace ulvane::ui::focus_window::testing {
namespace {

using namespace std::chrono_literals;

// Quotes around the name may be missing or doubled, as the second and third rows show. A name that
// isn't recognised, an empty string or no saved value at all falls back to Opaque, so a bad
// setting still gives the window a mode.
TEST(FocusWindowMode, SavedValuesDecodeLeniently) {
  const std::pair<std::optional<std::string>, FocusWindowMode> cases[] = {
      {R"("hot_corner")", FocusWindowMode::HotCorner},
      {"hot_corner", FocusWindowMode::HotCorner},
      {R"(""hot_corner"")", FocusWindowMode::HotCorner},
      {R"("transparent_with_dodge")", FocusWindowMode::TransparentWithDodge},
      {R"("Opaque")", FocusWindowMode::Opaque},
      {R"("hot corner")", FocusWindowMode::Opaque},
      {"", FocusWindowMode::Opaque},
      {std::nullopt, FocusWindowMode::Opaque},
  };
  for (const auto& [saved, mode] : cases)
    EXPECT_EQ(decode_saved_mode(saved), mode) << saved.value_or("<none>");
}

class FocusViewTest : public FocusWindowTest {
 protected:
  // The root element's background, as the last frame painted it.
  float painted_alpha() {
    // The style belongs to the last frame, so a fresh frame is drawn before it is read.
    draw();
    const kit::Node* root = t.query(handle()).by_id("focus-window");
    EXPECT_TRUE(root);
    // -1 lies outside the alpha range, so a missing root or background can't pass for a
    // transparent 0.
    return root && root->style.background ? root->style.background->a : -1;
  }
  void save_mode(const char* json) {
    ASSERT_TRUE(cells().save_app_data("focus_window_mode", json).ok());
  }
  void add(const PathIdentifier& path) {
    auto added = manager->add_cell_to_window(path, false, app());
    // A fatal assertion in a helper ends only the helper; the test that called it goes on.
    ASSERT_TRUE(added.ok()) << added.error();
    t.run_until_parked();
  }
  // Removes the root as the editor does, then announces it.
  void editor_removes(const Uuid& id, CellsEditorEvent::Kind kind) {
    app().update(view_state().cells_editor(),
                 [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
                   // The model loses the root before the event goes out, so a handler that reads
                   // the model finds only the remaining roots.
                   cx.app().update(e.model(), [&](CellsEditorModel& m, auto&) { m.remove_root(id); });
                   cx.emit(CellsEditorEvent{kind, id});
                 });
    t.run_until_parked();
  }
  void place(kit::Bounds bounds) { platform_window().set_bounds(bounds); }
  // Runs the loop until the panel's search has come back from the server (a real request, so
  // a real deadline, and a generous one).
  void await_search(const kit::Entity<search_panel::SearchPanel>& panel) {
    // Measured on the real clock, because a real request doesn't move with the app's virtual one.
    // Each pass runs the pending work and then yields to give other threads a turn.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app().read(panel).is_searching() && std::chrono::steady_clock::now() < deadline) {
      t.run_until_parked();
      std::this_thread::yield();
    }
    ASSERT_FALSE(app().read(panel).is_searching()) << "the search never came back";
  }
};

TEST_F(FocusViewTest, ANewRootGoesBelowTheFocusedRootWithItsFullPath) {
  Uuid r1 = put("r1"), r2 = put("r2"), r3 = put("r3");
  Uuid inner = put("inside r3", r3);
  ASSERT_TRUE(cells().save_focus_window_root_paths({{r1}, {r2}, {r3}}).ok());
  open();

  // The selection sits on a child, so the insertion point has to come from the root above it, r3,
  // and not from the selected cell.
  select(PathIdentifier{{r3, inner}});
  Uuid parent = put("parent");
  Uuid nested = put("nested", parent);
  // Given as the cell alone, stored with the path from its real root.
  add(PathIdentifier::root(nested));
  // The window shows the cell itself as the root, while the saved entry starts at its real root,
  // parent.
  EXPECT_EQ(roots(), (std::vector<Uuid>{r1, r2, r3, nested}));
  EXPECT_EQ(saved_roots().back(), (std::vector<Uuid>{parent, nested}));
  EXPECT_EQ(editor().selection().selected(), PathIdentifier::root(nested));

  // Nothing selected: the top.
  app().update(view_state().cells_editor(),
               [](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().clear(); });
  Uuid top = put("top");
  add(PathIdentifier::root(top));
  EXPECT_EQ(roots().front(), top);
}

TEST_F(FocusViewTest, AddingACellThatIsAlreadyARootFocusesIt) {
  Uuid a = put("a"), b = put("b");
  ASSERT_TRUE(cells().save_focus_window_root_paths({{a}, {b}}).ok());
  open();
  select(PathIdentifier::root(b));
  add(PathIdentifier::root(a));
  EXPECT_EQ(roots(), (std::vector<Uuid>{a, b}));
  EXPECT_EQ(editor().selection().selected(), PathIdentifier::root(a));
  // The insert is skipped for a root that is already there, so a appears once and keeps its place.
  EXPECT_EQ(view_log.lines_starting("info Inserted new root").size(), 0u);
  // The add is still logged and saved.
  EXPECT_EQ(log.lines_starting("info ✅ Added cell").size(), 1u);
  EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a}, {b}}));
}

TEST_F(FocusViewTest, WindowEmptyComesOnceWhenTheLastRootIsDeletedOrDetached) {
  for (auto kind : {CellsEditorEvent::Kind::CellDeleted, CellsEditorEvent::Kind::RootDetached}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Uuid a = put("a"), b = put("b");
    ASSERT_TRUE(cells().save_focus_window_root_paths({{a}, {b}}).ok());
    // Each round opens a window through a manager of its own, so the callback and the count of
    // empties belong to that round alone.
    FocusWindowManager fresh(state);
    ASSERT_TRUE(fresh.open_or_focus_window(app()).ok());
    int empties = 0;
    ASSERT_EQ(fresh.subscribe_window_empty([&](kit::App&) { ++empties; }, app()),
              FocusWindowManager::Subscribed::Yes);
    auto remove = [&](const Uuid& id) {
      app().update(*fresh.view(), [&](CellFocusWindow& v, kit::Context<CellFocusWindow>&) {
        app().update(v.cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
          cx.app().update(e.model(), [&](CellsEditorModel& m, auto&) { m.remove_root(id); });
          cx.emit(CellsEditorEvent{kind, id});
        });
      });
      t.run_until_parked();
    };
    remove(a);
    // b is still a root, so removing a saves the shorter list without announcing an empty window.
    EXPECT_EQ(empties, 0);
    EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{b}}));
    remove(b);
    EXPECT_EQ(empties, 1);
    EXPECT_TRUE(saved_roots().empty());
    fresh.close_window(app());
    t.run_until_parked();
  }
  // Counted over both rounds: four removals leave a single line of this kind.
  EXPECT_EQ(view_log.lines_starting("info 🗑️  Root cell").size(), 1u);
}

TEST_F(FocusViewTest, TheModeCyclesWithAToastAndASaveEachTime) {
  toasts::init_global_toast_container(app());
  open();
  EXPECT_EQ(view_state().window_mode(), FocusWindowMode::Opaque);
  std::vector<std::string> saved;
  // Three toggles make one full cycle, from Opaque to TransparentWithDodge to HotCorner and back,
  // so the mode afterwards equals the one at the start.
  for (int i = 0; i < 3; ++i) {
    window().dispatch_action(actions::ToggleFocusWindowTransparency{});
    t.run_until_parked();
    saved.push_back(saved_key("focus_window_mode").value_or("<none>"));
  }
  EXPECT_EQ(view_state().window_mode(), FocusWindowMode::Opaque);
  // Modes are stored as JSON strings, quotes included, which is the first form the lenient
  // decoding test lists.
  EXPECT_EQ(saved, (std::vector<std::string>{R"("transparent_with_dodge")", R"("hot_corner")",
                                             R"("opaque")"}));
  std::vector<std::string> toasts;
  for (const auto& toast : app().read(*toasts::global_toast_container(app())).toasts())
    toasts.push_back(app().read(toast).message());
  EXPECT_EQ(toasts, (std::vector<std::string>{"窗口模式: 透明+自动躲闪模式", "窗口模式: 边角触发模式",
                                              "窗口模式: 不透明模式"}));
  // The toasts are drawn over the window.
  draw();
  EXPECT_TRUE(t.query(handle()).has_text("窗口模式: 不透明模式"));

  // A window opened later starts in the saved mode.
  save_mode(R"("transparent_with_dodge")");
  // The saved mode is picked up on opening, so the window is closed and opened again to see it.
  manager->close_window(app());
  t.run_until_parked();
  open();
  EXPECT_EQ(view_state().window_mode(), FocusWindowMode::TransparentWithDodge);
  EXPECT_EQ(painted_alpha(), 0.f);
}

TEST_F(FocusViewTest, TheShowAndTheFadeOutDriveThePaintedBackgroundStepByStep) {
  save_mode(R"("transparent_with_dodge")");
  open();
  EXPECT_EQ(painted_alpha(), 0.f);
  manager->trigger_show_animation(app());
  EXPECT_EQ(painted_alpha(), 1.f);
  // Stopping 1 ms short of 5 s and then adding that 1 ms pins down the end of the hold at full
  // opacity.
  t.advance(5s - 1ms);
  EXPECT_EQ(painted_alpha(), 1.f);
  t.advance(1ms);
  // From here every 16 ms step paints its eased value, none skipped.
  const auto start = app().now();
  int steps = 0;
  while (view_state().fade.animation_start) {
    // One interval at a time, so each painted value is checked against the curve. After 50 steps
    // 0.8 s have passed and p is 0.4; at step 125 p reaches 1 and the background is gone.
    t.advance(kStepInterval);
    ++steps;
    const float p = std::chrono::duration<float>(app().now() - start).count() / 2.f;
    const float want = p >= 1 ? 0.f : 1 - ease_in_out(p);
    ASSERT_NEAR(painted_alpha(), want, 1e-4) << "step " << steps;
    // Bounds the loop, so a fade that doesn't end fails the test and can't hang it.
    ASSERT_LT(steps, 200);
  }
  EXPECT_EQ(steps, 125);  // 2 s in 16 ms steps
  EXPECT_EQ(painted_alpha(), 0.f);
}

TEST_F(FocusViewTest, ATransparentWindowDodgesThePointerToTheFarthestCorner) {
  t.platform().set_displays({kit::Display{1, {{0, 0}, {1440, 900}}}});
  save_mode(R"("transparent_with_dodge")");
  open();
  place({{0, 0}, {400, 300}});
  t.simulate_hover(handle(), true, {100, 80});
  t.run_until_parked();
  // The corner farthest from the pointer, kept 10 from the edges: 1440 - 400 - 10 = 1030 and 900 -
  // 300 - 10 = 590.
  EXPECT_EQ(platform_window().bounds().origin, (kit::Point{1030, 590}));
  EXPECT_EQ(view_state().fade.opacity, 0.f);
  // The window moved out from under the pointer, so the hover isn't recorded and the background
  // stays transparent.
  EXPECT_FALSE(view_state().fade.is_hovered);

  // Cmd brings the background back instead, in 200 ms.
  t.simulate_hover(handle(), false);
  t.simulate_hover(handle(), true, {10, 10}, kit::Modifiers::cmd());
  EXPECT_EQ(platform_window().bounds().origin, (kit::Point{1030, 590}));
  t.advance(100ms);
  // Halfway through the 200 ms fade-in. The wide tolerance allows for a value that changes in
  // steps and not continuously.
  EXPECT_NEAR(view_state().fade.opacity, 0.5f, 0.06f);
  // 220 ms in all, so a last step that falls just after 200 ms is included; in 16 ms steps it
  // would come at 208.
  t.advance(120ms);
  EXPECT_EQ(view_state().fade.opacity, 1.f);

  // Leaving and coming back before the executor's next turn: the fade never starts.
  platform_window().callbacks().hover_changed(false, {}, {});
  platform_window().callbacks().hover_changed(true, {10, 10}, {});
  // A 2 s fade begun by the leave would stand near 0.5 by now, so a value still at 1 shows that
  // none ran.
  t.advance(1s);
  EXPECT_EQ(view_state().fade.opacity, 1.f);

  // Leaving for good: back to transparent in 2 s.
  t.simulate_hover(handle(), false);
  t.advance(1s);
  EXPECT_NEAR(view_state().fade.opacity, 0.5f, 0.02f);
  t.advance(1s);
  EXPECT_EQ(view_state().fade.opacity, 0.f);
  EXPECT_FALSE(view_state().fade.is_hovered);
}

TEST_F(FocusViewTest, TheHotCornerShowsMovesAndHidesTheWindow) {
  t.platform().set_displays({kit::Display{1, {{0, 0}, {1440, 900}}}});
  save_mode(R"("hot_corner")");
  // Starts in the middle of the display, away from the corners, so the window is not shown by the
  // pointer's first position.
  t.platform().set_pointer_position({700, 450});
  open();
  EXPECT_EQ(view_state().fade.opacity, 0.f);

  t.platform().set_pointer_position({5, 5});
  // The corner is polled and not signalled, so one interval has to pass before the new pointer
  // position is noticed.
  t.advance(kHotCornerPoll);
  EXPECT_TRUE(platform_window().is_visible());
  EXPECT_EQ(platform_window().bounds().origin, (kit::Point{10, 10}));
  EXPECT_EQ(painted_alpha(), 1.f);

  t.platform().set_pointer_position({1435, 895});
  t.advance(kHotCornerPoll);
  // The window is 400 by 600 here, so the bottom right corner with its margin of 10 gives (1030,
  // 290).
  EXPECT_EQ(platform_window().bounds().origin, (kit::Point{1440 - 400 - 10, 900 - 600 - 10}));

  // Resting on the window keeps it; the leave timer starts once the pointer is off both.
  t.simulate_hover(handle(), true, {20, 20});
  // The platform's pointer is off the corner while the hover is still on, so only the hover keeps
  // the window up here.
  t.platform().set_pointer_position({700, 450});
  t.advance(2s);
  EXPECT_TRUE(platform_window().is_visible());
  t.simulate_hover(handle(), false);
  // A search open over the editor keeps it as well.
  ASSERT_TRUE(manager->open_search_in_focus_window(std::nullopt, app()).ok());
  t.advance(1s);
  EXPECT_TRUE(platform_window().is_visible());
  draw();
  // The action toggles, so with the panel open it closes it and takes away the last reason for the
  // window to stay.
  window().dispatch_action(actions::OpenSearchWindow{});
  t.run_until_parked();
  ASSERT_FALSE(view_state().search_panel);
  t.advance(kHotCornerPoll);  // the leave timer starts
  // Brackets the leave delay: the window is still visible 500 ms after the timer starts and hidden
  // one poll later.
  t.advance(500ms);
  EXPECT_TRUE(platform_window().is_visible());
  t.advance(kHotCornerPoll);
  EXPECT_FALSE(platform_window().is_visible());
  EXPECT_EQ(painted_alpha(), 0.f);

  // Leaving the mode ends the watcher: a corner no longer shows the window.
  window().dispatch_action(actions::ToggleFocusWindowTransparency{});
  t.run_until_parked();
  // Hidden by hand, so that a watcher still running would have something to show.
  platform_window().hide();
  t.platform().set_pointer_position({5, 5});
  t.advance(1s);
  EXPECT_FALSE(platform_window().is_visible());
}

TEST_F(FocusViewTest, LosingActivationHidesOnlyAHotCornerWindowThatIsNotBusy) {
  save_mode(R"("hot_corner")");
  open();
  // Activation can be lost only after it was held, so the window is made active before it is taken
  // away.
  t.activate(handle());
  t.platform().make_active(nullptr);
  t.run_until_parked();
  EXPECT_FALSE(platform_window().is_visible());

  // Repeats the same steps in Opaque mode, to show that the hiding depends on the mode and not on
  // the lost activation alone.
  save_mode(R"("opaque")");
  manager->close_window(app());
  t.run_until_parked();
  open();
  t.activate(handle());
  t.platform().make_active(nullptr);
  t.run_until_parked();
  EXPECT_TRUE(platform_window().is_visible());
}

TEST_F(FocusViewTest, TheSearchPanelTogglesAndAFoundCellBecomesARoot) {
  // Eight characters of a fresh UUID make the word unlikely to match any other cell on the server.
  const std::string word = "focusneedle" + Uuid::generate_v4().to_string().substr(0, 8);
  Uuid parent = put("search parent");
  Uuid found = put("the " + word + " here", parent);
  Uuid a = put("a");
  ASSERT_TRUE(cells().save_focus_window_root_paths({{a}}).ok());
  open();

  window().dispatch_action(actions::OpenSearchWindow{});
  t.run_until_parked();
  ASSERT_TRUE(view_state().search_panel);
  // The editor is modal while the panel is open; closing has to undo this and give the editor back
  // the focus, both checked below.
  EXPECT_TRUE(editor().is_modal());
  draw();
  EXPECT_TRUE(t.query(handle()).by_id("search-panel"));
  window().dispatch_action(actions::OpenSearchWindow{});
  t.run_until_parked();
  EXPECT_FALSE(view_state().search_panel);
  EXPECT_FALSE(editor().is_modal());
  draw();
  EXPECT_TRUE(editor().focus_handle().is_focused(window()));

  // The panel's keys work in the window: escape closes it.
  search_panel::init_search_panel_key_bindings(app());
  ASSERT_TRUE(manager->open_search_in_focus_window(std::nullopt, app()).ok());
  draw();
  t.simulate_keystrokes(handle(), "escape");
  EXPECT_FALSE(view_state().search_panel);

  ASSERT_TRUE(manager->open_search_in_focus_window(std::nullopt, app()).ok());
  auto panel = *view_state().search_panel;
  draw();
  // Typed a key at a time into the panel's field; the search after the pause finds the cell.
  for (char c : word) {
    t.simulate_keystrokes(handle(), std::string(1, c));
    // Shorter than the debounce, so no search goes out until the whole word is typed.
    t.advance(50ms);
  }
  EXPECT_EQ(app().read(panel).field_text(), word);
  t.advance(search_panel::kSearchDebounce);
  await_search(panel);
  const auto& hits = app().read(panel).results();
  // Looked up by id, because the test doesn't rely on the order or number of the hits.
  auto hit = std::find_if(hits.begin(), hits.end(), [&](auto& h) { return h.id == found; });
  ASSERT_NE(hit, hits.end());
  // The row number is worked out before the click, which closes the panel that the hits belong to.
  const auto index = static_cast<std::size_t>(hit - hits.begin());
  // "the " takes 4 characters and the word 19 (11 + 8), so the highlight runs from 4 up to but not
  // including 23.
  EXPECT_EQ(app().read(panel).ranges()[index],
            (std::vector<search_panel::Range>{{4, 4 + word.size()}}));

  app().update(panel, [&](search_panel::SearchPanel& p, auto& cx) { p.click_row(index, cx); });
  t.run_until_parked();
  EXPECT_FALSE(view_state().search_panel);
  // Below the focused root, with its path from the real root.
  EXPECT_EQ(roots(), (std::vector<Uuid>{a, found}));
  EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a}, {parent, found}}));
  // Opening a hit also shows the window: full opacity, with an auto-fade task already set.
  EXPECT_EQ(view_state().fade.opacity, 1.f);
  EXPECT_TRUE(view_state().fade.auto_fade_task);
}

TEST_F(FocusViewTest, OpenSettingsWindowOpensTheSettingsOverThisWindow) {
  // The state and the test share this object, so the test can later read its sources and make it
  // refuse.
  auto settings = std::make_shared<app::state::testing::FakeSettings>(calls);
  (void)state.with([&](app::state::GlobalState& s) { s.settings_window_manager = settings; });
  ASSERT_TRUE(cells().save_focus_window_root_paths({{put("a")}}).ok());
  open();

  window().dispatch_action(actions::OpenSettingsWindow{});
  t.run_until_parked();
  EXPECT_EQ(calls.take(), std::vector<std::string>{"settings.open_or_focus(window)"});
  EXPECT_EQ(settings->sources.back(), &window());

  settings->refuse = "no display";
  window().dispatch_action(actions::OpenSettingsWindow{});
  t.run_until_parked();
  EXPECT_EQ(view_log.lines_starting("error"),
            std::vector<std::string>{"error Failed to open settings window: no display"});
}

TEST_F(FocusViewTest, EachTypingPauseSendsOneSearchWithTheTextEncoded) {
  open();
  ASSERT_TRUE(manager->open_search_in_focus_window(std::nullopt, app()).ok());
  draw();
  // From here the searches go to a server that records them and answers one hit.
  api::testing::StubServer stub([](const api::testing::StubRequest&, api::testing::StubConnection& c) {
    c.respond(200, R"({"success":true,"data":{"results":[{"id":"00000000-0000-4000-8000-000000000001","content":"R&D 1 notes","cell_type":"markdown"}]}})");
  });
  // The stub takes over only now, so it records nothing from opening the window. It is local to
  // the test, which is why the fixture's client is put back at the end.
  cells().set_api_client(*api::ApiClient::create(stub.url()));
  auto panel = *view_state().search_panel;
  // Other calls may reach the same server, so only search requests are kept.
  auto search_targets = [&] {
    std::vector<std::string> out;
    for (const auto& r : stub.requests())
      if (r.target.rfind("/api/v1/search?", 0) == 0) out.push_back(r.target);
    return out;
  };
  for (const char* typed : {"R", "&", "D", " ", "1"}) {
    t.simulate_text(handle(), typed);
    t.advance(100ms);
  }
  // Five keys 100 ms apart take half a second, yet each one restarts the wait, so nothing has been
  // sent.
  EXPECT_TRUE(search_targets().empty());
  // Now 150 ms since the last key, which is long enough for the pause to count.
  t.advance(50ms);
  await_search(panel);
  auto targets = search_targets();
  ASSERT_EQ(targets.size(), 1u);
  // A raw & would end the query after R, so it is sent as %26, and the space as %20. The & closing
  // the pattern shows that nothing follows the 1.
  EXPECT_NE(targets[0].find("q=R%26D%201&"), std::string::npos) << targets[0];
  // The query's words are marked separately: in "R&D 1 notes", R&D covers 0 to 3 and 1 covers 4 to
  // 5, ends excluded.
  EXPECT_EQ(app().read(panel).ranges().at(0), (std::vector<search_panel::Range>{{0, 3}, {4, 5}}));

  t.simulate_text(handle(), "x");
  t.advance(search_panel::kSearchDebounce);
  await_search(panel);
  EXPECT_EQ(search_targets().size(), 2u);
  cells().set_api_client(client);
}

TEST_F(FocusViewTest, TheStatusBarFetchesOncePerNewlySelectedCell) {
  open();
  // Atomic because the test sets it while the stub's handler may read it on another thread.
  std::atomic<bool> failing{false};
  api::testing::StubServer stub([&](const api::testing::StubRequest&, api::testing::StubConnection& c) {
    if (failing.load()) {
      c.respond(500, "down", "text/plain");
      return;
    }
    c.respond(200, R"({"success":true,"data":{"children_count":2,"tree_text_chars":7}})");
  });
  cells().set_api_client(*api::ApiClient::create(stub.url()));
  auto stats_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : stub.requests()) n += r.target.ends_with("/stats");
    return n;
  };
  // These ids belong to no saved cell; the stub gives the same answer whatever is asked.
  const Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();
  auto select_and_settle = [&](std::optional<PathIdentifier> path) {
    // Notifies even when the path is the same as before, so a repeat tests the check on the cell
    // and not a missing signal.
    app().update(view_state().cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select(path);
      cx.notify();
    });
    t.run_until_parked();
  };
  select_and_settle(PathIdentifier::root(a));
  EXPECT_EQ(stats_requests(), 1u);
  EXPECT_EQ(view_state().status_bar_info.cell_id, a);
  draw();
  EXPECT_TRUE(t.query(handle()).has_text("2 children"));
  select_and_settle(PathIdentifier::root(a));
  EXPECT_EQ(stats_requests(), 1u);
  select_and_settle(PathIdentifier::root(b));
  EXPECT_EQ(stats_requests(), 2u);
  // No selection: empty at once, without asking.
  select_and_settle(std::nullopt);
  EXPECT_EQ(view_state().status_bar_info, status_bar::StatusBarInfo{});
  EXPECT_EQ(stats_requests(), 2u);
  // A failed fetch leaves the bar empty and the next change asks again.
  failing = true;
  select_and_settle(PathIdentifier::root(a));
  select_and_settle(PathIdentifier::root(a));
  // Both selections of a sent a request, 2 + 2 = 4, because a failed fetch isn't remembered as
  // done for the cell.
  EXPECT_EQ(stats_requests(), 4u);
  draw();
  EXPECT_TRUE(t.query(handle()).has_text("—"));
  cells().set_api_client(client);
}


TEST_F(FocusViewTest, TheTaskCountsOpenTheTasksBelowTheCellAndOpeningOneJumpsThere) {
  const Uuid root = put("groceries");
  std::vector<Uuid> tasks;
  for (const char* text : {"buy milk", "buy bread"}) {
    api::CellRecord cell;
    cell.id = Uuid::generate_v4();
    cell.type = api::CellType::markdown();
    cell.content = text;
    cell.parent_id = root;
    // Links each task to the one before it, which fixes the order the popover's ids are compared
    // against.
    if (!tasks.empty()) cell.previous_sibling_id = tasks.back();
    cell.properties.task = api::TaskData{api::TaskStatus::Todo, std::nullopt, std::nullopt};
    ASSERT_TRUE(client.save_cell_records({cell}));
    tasks.push_back(cell.id);
  }
  ASSERT_TRUE(cells().save_focus_window_root_paths({{root}}).ok());
  open();
  select(PathIdentifier::root(root));
  t.run_until_parked();
  draw();
  // Only the two children are tasks, so the count is about what lies below the selected cell.
  ASSERT_TRUE(t.query(handle()).has_text("○ 2"));

  t.simulate_click(handle(), t.center_of(handle(), "task-overview-trigger"));
  ASSERT_TRUE(editor().task_commands().task_overview());
  // Copies the handle, since the editor drops its own once a task has been opened.
  const auto overview = *editor().task_commands().task_overview();
  ASSERT_EQ(app().read(overview).visible_task_ids(), tasks);
  draw();
  EXPECT_TRUE(t.query(handle()).has_text("buy bread"));

  // The local vector called tasks doesn't hide the namespace here: before :: only namespaces,
  // types and templates are looked up.
  app().update(overview, [&](tasks::TaskOverviewPopover& p,
                             kit::Context<tasks::TaskOverviewPopover>& cx) {
    p.open_task(tasks[1], cx);
  });
  t.run_until_parked();
  EXPECT_FALSE(editor().task_commands().task_overview());
  ASSERT_TRUE(editor().selection().selected());
  EXPECT_EQ(editor().selection().selected()->path.back(), tasks[1]);
}

}  // namespace
}  // namespace ulvane::ui::focus_window::testing
