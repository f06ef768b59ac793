/*
 * Opens a headless window on one Owner view and drives a popover menu, a context menu and a
 * tooltip in it with simulated input. The fixture focuses the owner and draws once, so each
 * overlay test starts from a laid-out frame with the keys bound. Input changes the state held in
 * Owner, and a later draw turns that state into nodes, so the tests check handles and the log
 * directly but draw before they query for nodes. The theme test needs only an app and opens no
 * window.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "kit/menu.hpp"
#include "kit/theme.hpp"

namespace kit {
namespace {

// Carries the cell it is meant for, so the log can show that the entry's own value arrived and not
// just some action of this type. The default argument lets it be constructed without a cell as
// well.
struct DeleteCell : ActionOf<DeleteCell> {
  static constexpr std::string_view action_name = "test::DeleteCell";
  explicit DeleteCell(std::string c = {}) : cell(std::move(c)) {}
  std::string cell;
  bool operator==(const DeleteCell&) const = default;
};
struct ToggleSearch : ActionOf<ToggleSearch> {
  static constexpr std::string_view action_name = "test::ToggleSearch";
};

// An owner with a focus handle, a popover menu handle, and a context menu at a point.
struct Owner {
  FocusHandle focus = FocusHandle::create();
  PopoverMenuHandle popover;
  // Holds a value only while the menu is open. The point is the position of the press, in window
  // coordinates, and render anchors the menu there.
  std::optional<std::pair<Entity<ContextMenu>, Point>> context_menu;
  Subscription menu_dismissed;
  std::vector<std::string> log;

  Element render(Window&, Context<Owner>& cx) {
    Element root = div().id("owner").key_context("Owner").track_focus(focus).size_full().relative();
    root.on_action<DeleteCell>(
        cx.listener<DeleteCell>([](Owner& o, const DeleteCell& a, Window&, Context<Owner>&) {
          o.log.push_back("delete " + a.cell);
        }));
    root.on_mouse_down(MouseButton::Right, cx.listener<MouseDownEvent>([](Owner& o,
                                                                          const MouseDownEvent& e,
                                                                          Window& w,
                                                                          Context<Owner>& cx) {
      auto menu = ContextMenu::build(cx.app(), [](ContextMenu& m) {
        m.entry("Delete Cell", DeleteCell("c1")).separator().entry_fn("Log", [](Window&, App&) {});
      });
      // Dismissal empties context_menu and notifies, so the next render leaves the menu out. The
      // subscription is stored in the owner and replaced at each right press, so it belongs to the
      // latest menu.
      o.menu_dismissed = cx.subscribe<DismissEvent>(
          menu, [](Owner& o, const Entity<ContextMenu>&, const DismissEvent&, Context<Owner>& cx) {
            o.context_menu.reset();
            cx.notify();
          });
      o.context_menu = {menu, e.position};
      cx.app().read(menu).focus_handle().focus(w);
      cx.notify();
    }));
    // Fills the top 200 px, which puts the popover trigger below it, away from the right press at
    // (30, 40).
    root.child(div().id("body").h(px(200)));
    root.child(popover_menu(
        "task-overview", popover,
        div()
            .id("task-overview-trigger")
            .w(px(40))
            .h(px(20))
            .tooltip(Tooltip::for_action("Search", std::make_shared<ToggleSearch>())),
        [](Window&, App& app) -> std::optional<ManagedView> {
          auto menu =
              ContextMenu::build(app, [](ContextMenu& m) { m.entry("Open", ToggleSearch{}); });
          return ManagedView::of(menu, app);
        }));
    if (context_menu) root.child(anchored(context_menu->second, view(context_menu->first)));
    return root;
  }
};

struct OverlayFixture {
  TestApp t;
  WindowHandle<Owner> win;
  Entity<Owner> owner;
  OverlayFixture() {
    register_actions(t.app().actions());
    // Each binding is limited to a key context: escape applies within "menu", cmd-f within the
    // "Owner" context that render sets on the root. The tooltip test expects to see this cmd-f.
    t.app().bind_keys({KeyBinding("escape", menu::Cancel{}, "menu"),
                       KeyBinding("cmd-f", ToggleSearch{}, "Owner")});
    win = t.open_window<Owner>([](Window&, App& app) {
      return app.new_entity<Owner>([](Context<Owner>&) { return Owner{}; });
    });
    owner = *win.root(t.app());
    (void)win.update(t.app(), [&](Window& w, App& app) { app.read(owner).focus.focus(w); });
    // Lays out the first frame, which gives the trigger the bounds that center_of needs.
    t.draw(win);
  }
  // Drops the const of read so that tests can call show on the popover handle. Writing a field
  // through this reference notifies nobody.
  Owner& o() { return const_cast<Owner&>(t.app().read(owner)); }
  Window& w() { return t.window(win); }
};

TEST(PopoverMenu, OpensOnTheTriggerAndGivesTheFocusBackWhenDismissed) {
  OverlayFixture f;
  f.t.simulate_click(f.win, f.t.center_of(f.win, "task-overview-trigger"));
  ASSERT_TRUE(f.o().popover.is_deployed());
  f.t.draw(f.win);
  EXPECT_TRUE(f.t.query(f.win).has_text("Open"));
  // Attached under a trigger at the window's left edge, the menu keeps 8 px clear of it.
  EXPECT_EQ(f.t.query(f.win).by_id("context-menu")->layout.bounds.left(), 8);
  EXPECT_FALSE(f.o().focus.is_focused(f.w()));
  EXPECT_TRUE(f.o().focus.contains_focused(f.w()));  // the menu lies inside the owner

  // A press outside the menu closes it and the owner has the focus again.
  f.t.simulate_mouse_down(f.win, {700, 500});
  // Checked without a draw in between: the press itself has to close the menu and return the
  // focus.
  EXPECT_FALSE(f.o().popover.is_deployed());
  EXPECT_TRUE(f.o().focus.is_focused(f.w()));
  f.t.draw(f.win);
  EXPECT_FALSE(f.t.query(f.win).has_text("Open"));

  // Escape reaches the menu through its key context and dismisses it.
  (void)f.win.update(f.t.app(), [&](Window& w, App& app) { f.o().popover.show(w, app); });
  // Puts the newly shown menu into the frame, so that its key context is there when the key
  // arrives.
  f.t.draw(f.win);
  f.t.simulate_keystrokes(f.win, "escape");
  EXPECT_FALSE(f.o().popover.is_deployed());
  EXPECT_TRUE(f.o().focus.is_focused(f.w()));
}

TEST(ContextMenu, EntryDispatchesItsActionToTheOwnerAfterDismissal) {
  OverlayFixture f;
  f.t.simulate_mouse_down(f.win, {30, 40}, MouseButton::Right);
  ASSERT_TRUE(f.o().context_menu);
  f.t.draw(f.win);
  const Node* menu = f.t.query(f.win).by_id("context-menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->layout.bounds.origin, (Point{30, 40}));  // anchored at the click
  f.t.simulate_click(f.win, f.t.center_of(f.win, "context-menu-entry-0"));
  EXPECT_FALSE(f.o().context_menu);
  EXPECT_EQ(f.o().log, std::vector<std::string>{"delete c1"});
  // The menu and its focus handle are gone with the next frame; the owner takes the focus.
  f.t.draw(f.win);
  EXPECT_FALSE(f.w().focused());
  EXPECT_FALSE(f.t.query(f.win).by_id("context-menu"));

  // Opened near the corner, the menu is moved back inside the window, 8 px from its edges.
  f.t.simulate_mouse_down(f.win, {790, 590}, MouseButton::Right);
  f.t.draw(f.win);
  Bounds b = f.t.query(f.win).by_id("context-menu")->layout.bounds;
  // The window is 800 by 600: 800 - 8 = 792 here, and 600 - 8 = 592 for the bottom.
  EXPECT_EQ(b.right(), 792);
  EXPECT_EQ(b.bottom(), 592);
  // A menu with no height could meet the edge checks above without showing anything.
  EXPECT_GT(b.size.height, 0);
}

TEST(Tooltip, ShowsAfterTheDelayWithTheBoundKeys) {
  OverlayFixture f;
  f.t.simulate_mouse_move(f.win, f.t.center_of(f.win, "task-overview-trigger"));
  f.t.draw(f.win);
  EXPECT_FALSE(f.t.query(f.win).by_id("tooltip"));
  // Advances the app's simulated time past the tooltip delay; the draw before this showed none
  // yet.
  f.t.advance(Duration(500));
  f.t.draw(f.win);
  ASSERT_TRUE(f.t.query(f.win).by_id("tooltip"));
  EXPECT_TRUE(f.t.query(f.win).has_text("Search"));
  EXPECT_TRUE(f.t.query(f.win).has_text("cmd-f"));
  f.t.simulate_mouse_move(f.win, {700, 500});
  f.t.draw(f.win);
  EXPECT_FALSE(f.t.query(f.win).by_id("tooltip"));
}

TEST(Theme, RolesFollowTheActiveTheme) {
  TestApp t;
  // With no theme set as a global, the lookup yields the light one.
  EXPECT_EQ(theme(t.app()).text_color(TextRole::Muted), Theme::light().colors.text_muted);
  t.app().set_global(Theme::dark());
  EXPECT_EQ(theme(t.app()).name, "Dark");
}

}  // namespace
}  // namespace kit
