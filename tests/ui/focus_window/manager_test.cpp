// The focus window manager over a real view in a headless App: opening, hiding and the user's
// close, the saved roots on close, the shared roots model, change versions and failed moves.

#include "src/ui/focus_window/manager.hpp"

#include <gtest/gtest.h>

#include "src/app/actions/actions.hpp"
#include "src/app/state/global_state.hpp"
#include "tests/ui/focus_window/focus_fixture.hpp"

namespace ulvane::ui::focus_window::testing {
namespace {

using ManagerTest = FocusWindowTest;

TEST_F(ManagerTest, OpensAFloatingPanelWithoutFocusAndASecondOpenReusesIt) {
  // The first display listed does not start at the global origin, so centring has to add its
  // offset: x = 1920 + 1280 / 2 − 400 / 2 = 2360 and y = 100 + 1000 / 2 − 600 / 2 = 300.
  t.platform().set_displays({kit::Display{1, {{1920, 100}, {1280, 1000}}},
                             kit::Display{2, {{0, 0}, {1920, 1080}}}});
  open();
  ASSERT_TRUE(manager->is_open());
  const auto& options = platform_window().options();
  EXPECT_EQ(options.kind, kit::WindowKind::FloatingPanel);
  EXPECT_TRUE(options.transparent);
  EXPECT_FALSE(options.activate_on_show);
  // Centred on the first display, in its own place in the global space.
  EXPECT_EQ(platform_window().bounds(), (kit::Bounds{{1920 + 640 - 200, 100 + 500 - 300}, {400, 600}}));
  EXPECT_TRUE(platform_window().is_visible());
  EXPECT_FALSE(platform_window().is_active());

  const auto first = handle();
  ASSERT_TRUE(manager->hide_window(app()).ok());
  EXPECT_FALSE(platform_window().is_visible());
  // Opening again brings the hidden window back and also activates it, unlike the first open,
  // which leaves the window visible but inactive.
  ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  EXPECT_EQ(handle(), first);
  EXPECT_EQ(t.platform().open_windows().size(), 1u);
  EXPECT_TRUE(platform_window().is_visible());
  EXPECT_TRUE(platform_window().is_active());
  EXPECT_EQ(log.lines_starting("info ✅ Floating window created").size(), 1u);
}

TEST_F(ManagerTest, WithoutADisplayTheWindowOpensAtTheFallbackOrigin) {
  t.platform().set_displays({});
  open();
  // These are the coordinates that centre a 400 × 600 window on a 1920 × 1080 area at the origin:
  // (1920 − 400) / 2 = 760 and (1080 − 600) / 2 = 240.
  EXPECT_EQ(platform_window().bounds(), (kit::Bounds{{760, 240}, {400, 600}}));
}

TEST_F(ManagerTest, TheUsersCloseHidesTheWindowAndBringsUpTheMainWindow) {
  Uuid a = put("kept root");
  ASSERT_TRUE(cells().save_focus_window_root_paths({{a}}).ok());
  open();
  // Discards the calls logged while opening, so that the list compared below holds just what the
  // close caused.
  calls.take();
  // False means the close request is refused: the window is hidden but not destroyed, so its
  // handle and view are still there for the next show.
  EXPECT_FALSE(t.simulate_close_request(handle()));
  t.run_until_parked();
  EXPECT_TRUE(manager->is_open());
  EXPECT_TRUE(manager->has_view());
  EXPECT_FALSE(platform_window().is_visible());
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"main.open_or_focus_window",
                                                    "main.update_focus_panel"}));
  // The panel shows the very model the window does.
  auto shared = std::dynamic_pointer_cast<FocusRoots>(main->panel);
  // The cast gives null if the main window was handed some other kind of panel, and the next line
  // would then dereference it.
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->entity().id(), editor().model().id());

  ASSERT_TRUE(manager->show_window(app()).ok());
  EXPECT_TRUE(platform_window().is_visible());
  EXPECT_EQ(roots(), std::vector<Uuid>{a});
}

TEST_F(ManagerTest, TheCloseActionHidesAndSurfacesTheMainWindowAfterTheUpdate) {
  open();
  calls.take();
  window().dispatch_action(actions::CloseFocusWindow{});
  t.run_until_parked();
  EXPECT_FALSE(platform_window().is_visible());
  EXPECT_TRUE(manager->is_open());
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"main.open_or_focus_window",
                                                    "main.update_focus_panel"}));
}

TEST_F(ManagerTest, SavedRootsAreReadOnceDeduplicatedAndOutliveTheWindow) {
  Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4(), c = Uuid::generate_v4(),
       d = Uuid::generate_v4();
  // Paths are compared by their last cell: {c, b} ends in b like {a, b} and is dropped because the
  // first one wins, and the empty path has no cell at all. That leaves {a, b} and {d}, with roots
  // b and d.
  ASSERT_TRUE(cells().save_focus_window_root_paths({{a, b}, {c, b}, {}, {d}}).ok());
  auto model = manager->roots(app());
  EXPECT_EQ(app().read(model->entity()).roots, (std::vector<Uuid>{b, d}));
  EXPECT_EQ(model->root_paths(), (std::vector<PathIdentifier>{{{a, b}}, {{d}}}));
  // A second call gives the same model without reading again.
  ASSERT_TRUE(cells().save_focus_window_root_paths({{c}}).ok());
  EXPECT_EQ(manager->get_or_init_focus_roots_model(app()), model);

  open();
  // The server holds {{c}} at this point, so reading {a, b} and {d} back afterwards shows that the
  // close wrote the model's paths over it.
  manager->close_window(app());
  EXPECT_FALSE(manager->is_open());
  EXPECT_EQ(app().read(model->entity()).roots, (std::vector<Uuid>{b, d}));
  // The close saved exactly what the window showed.
  EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a, b}, {d}}));
  open();
  EXPECT_EQ(roots(), (std::vector<Uuid>{b, d}));
}

TEST_F(ManagerTest, ClosingWithoutRootsDeletesTheKeyUnlessTheRootsWereNeverRead) {
  Uuid a = Uuid::generate_v4();
  struct Case {
    const char* name;
    bool unreachable_at_open;  // the server cannot be reached while the roots are read
    bool key_kept;
  };
  const Case cases[] = {{"nothing saved to show", false, false},
                        {"roots unknown", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved roots that do not survive the open, or an empty list that does.
    ASSERT_TRUE(
        cells().save_focus_window_root_paths(c.unreachable_at_open ? std::vector<std::vector<Uuid>>{{a}}
                                                                   : std::vector<std::vector<Uuid>>{})
            .ok());
    // Each case needs a manager of its own, because roots that were read once are kept and not
    // read again.
    FocusWindowManager fresh(state);
    // The unreachable client is in place only during the open. The close talks to the working
    // server again, so a key that is still there was left alone by choice and not because a write
    // failed.
    if (c.unreachable_at_open) cells().set_api_client(*api::ApiClient::create("http://127.0.0.1:1"));
    ASSERT_TRUE(fresh.open_or_focus_window(app()).ok());
    cells().set_api_client(client);
    EXPECT_EQ(fresh.roots_known(app()), !c.unreachable_at_open);
    fresh.close_window(app());
    t.run_until_parked();
    if (c.key_kept) {
      EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a}}));
    } else {
      // The raw key is read here because nullopt shows that the key itself is gone, which an empty
      // list of paths would not.
      EXPECT_EQ(saved_key("focus_window_config"), std::nullopt);
    }
  }
  // Closing with no window only forgets the view and writes nothing.
  ASSERT_TRUE(cells().save_focus_window_root_paths({{a}}).ok());
  manager->close_window(app());
  EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a}}));
}

TEST_F(ManagerTest, ARootAddedToTheModelAloneIsSavedOnce) {
  Uuid a = put("a"), b = put("b");
  ASSERT_TRUE(manager->add_root_to_focus_model(PathIdentifier::root(a), app()).value());
  ASSERT_TRUE(manager->add_root_to_focus_model(PathIdentifier{{a, b}}, app()).value());
  EXPECT_EQ(saved_roots(), (std::vector<std::vector<Uuid>>{{a}, {a, b}}));
  // Emptying the saved list makes an unwanted write visible: if the duplicate below were saved,
  // the list would not be empty afterwards.
  ASSERT_TRUE(cells().save_focus_window_root_paths({}).ok());
  // The path {a, b} already made b a root, so the bare path to b is a duplicate and the call
  // returns false without an error.
  EXPECT_FALSE(manager->add_root_to_focus_model(PathIdentifier::root(b), app()).value());
  EXPECT_TRUE(saved_roots().empty());
  EXPECT_EQ(manager->add_root_to_focus_model(PathIdentifier{}, app()).error(),
            "PathIdentifier has no current_id");
}

TEST_F(ManagerTest, ChangeVersionsCountPerCellUntilAFullRefresh) {
  Uuid a = put("a");
  // Without a window the caller repaints on its own.
  EXPECT_FALSE(manager->notify_cell_changed(a, app()));
  EXPECT_FALSE(manager->notify_full_refresh(app()));
  EXPECT_EQ(log.lines_starting("warning 🔄 notify_cell_changed: no window handle").size(), 1u);
  EXPECT_EQ(log.lines_starting("warning 🔄 notify_full_refresh: no window handle").size(), 1u);

  open();
  // The version of a cell starts at 0 and grows by one with each notice. The full refresh below
  // resets it to 0, so the next notice gives 1 again and not 4.
  for (std::uint64_t want : {1u, 2u, 3u}) {
    EXPECT_TRUE(manager->notify_cell_changed(a, app()));
    EXPECT_EQ(editor().editing().cell_version(a), want);
  }
  EXPECT_TRUE(manager->notify_full_refresh(app()));
  EXPECT_EQ(editor().editing().cell_version(a), 0u);
  EXPECT_TRUE(manager->notify_cell_changed(a, app()));
  EXPECT_EQ(editor().editing().cell_version(a), 1u);
}

TEST_F(ManagerTest, AMoveKeepsALiveWindowAndForgetsOneThatIsGone) {
  EXPECT_EQ(manager->move_window_to_position(1, 2, app()).error(),
            "No floating window is currently open");
  open();
  // The second move shows that the first one kept the handle; without it the call would report
  // that no window is open.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(manager->move_window_to_position(100, 50, app()).ok());
    EXPECT_EQ(platform_window().bounds(), (kit::Bounds{{100, 50}, {400, 600}}));
  }
  EXPECT_TRUE(manager->is_open());
  EXPECT_EQ(log.lines_starting("info ✅ Moved floating window").size(), 2u);

  // The window goes without the manager hearing of it yet.
  const auto old = handle();
  {
    // The closing notice stays queued while this scope is open, so the move has to find out by
    // itself that the window is missing and drop the handle.
    kit::App::UpdateScope update(app());
    window().remove();
    auto moved = manager->move_window_to_position(5, 5, app());
    EXPECT_EQ(moved.error(), "window not found");
    EXPECT_FALSE(manager->is_open());
  }
  t.run_until_parked();
  open();
  EXPECT_NE(handle(), old);
  EXPECT_TRUE(platform_window().is_visible());
}

TEST_F(ManagerTest, AStaleHandleIsReplacedByAFreshWindow) {
  open();
  const auto old = handle();
  {
    // The window is gone before its closing is observed: the handle is stale.
    kit::App::UpdateScope update(app());
    window().remove();
    // The manager still holds the old handle here and must create a new window in its place. The
    // notice about the old window arrives only at run_until_parked, when the new handle is already
    // stored, and must not clear it.
    ASSERT_TRUE(manager->open_or_focus_window(app()).ok());
  }
  t.run_until_parked();
  ASSERT_TRUE(manager->is_open());
  EXPECT_NE(handle(), old);
  EXPECT_TRUE(manager->has_view());
  // The late notice of the old window's closing leaves the new one alone.
  EXPECT_TRUE(platform_window().is_visible());
}

TEST_F(ManagerTest, AWindowClosedByTheSystemIsForgottenAndTheMainWindowComesUp) {
  open();
  calls.take();
  // Calls the platform's closed callback directly, without the close request that would merely
  // hide the window, so here the manager has to drop its handle.
  platform_window().callbacks().closed();
  t.run_until_parked();
  EXPECT_FALSE(manager->is_open());
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"main.open_or_focus_window",
                                                    "main.update_focus_panel"}));
}

TEST_F(ManagerTest, OperationsNeedingAWindowReportItsAbsence) {
  EXPECT_EQ(manager->open_search_in_focus_window(std::nullopt, app()).error(),
            "No focus window available");
  // The error names the empty path, although no window is open either.
  EXPECT_EQ(manager->add_cell_to_window(PathIdentifier{}, false, app()).error(),
            "PathIdentifier has no current_id");
  manager->trigger_show_animation(app());  // nothing to animate, nothing reported
  EXPECT_FALSE(manager->focused_path(app()));
  // Showing and hiding count as success when there is no window, while a search reports an error.
  EXPECT_TRUE(manager->show_window(app()).ok());
  EXPECT_TRUE(manager->hide_window(app()).ok());
}

TEST_F(ManagerTest, TheShellClosesTheWindowWhenItsLastRootGoes) {
  Uuid a = put("only root");
  ASSERT_TRUE(manager->add_cell_to_window(PathIdentifier::root(a), true, app()).ok());
  t.run_until_parked();
  // Has to be in place before the editor's event below, since the shell closes the window in
  // response to it.
  app::state::setup_window_event_subscription(state, app());
  // The editor removes the root from the model, then announces it.
  app().update(view_state().cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    // With its only root gone from the model, the window is closed with nothing to save, and that
    // deletes the key.
    cx.app().update(e.model(), [&](CellsEditorModel& m, auto&) { m.remove_root(a); });
    cx.emit(CellsEditorEvent{CellsEditorEvent::Kind::CellDeleted, a});
  });
  t.run_until_parked();
  EXPECT_FALSE(manager->is_open());
  EXPECT_EQ(saved_key("focus_window_config"), std::nullopt);
}

}  // namespace
}  // namespace ulvane::ui::focus_window::testing
