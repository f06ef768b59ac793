#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

struct DraggedItem {
  std::string name;
};
struct DockResize {};

struct Preview {
  std::string name;
  Element render(Window&, Context<Preview>&) { return div().id("preview").child(text(name)); }
};

// A source row, a folder row accepting items, a dock handle's target accepting only resize
// drags, all inside an area that also accepts items.
struct Tree {
  std::vector<std::string> log;
  Element render(Window&, Context<Tree>& cx) {
    auto weak = cx.weak_entity();
    auto record = [weak](std::string what) {
      return [weak, what](App& app) {
        app.update_weak(weak, [&](Tree& t, Context<Tree>&) { t.log.push_back(what); });
      };
    };
    Element source = div().id("source").h(px(24)).child(text("Page"));
    source.on_drag<DraggedItem>(
        DraggedItem{"Page"}, [](const DraggedItem& item, Point, Window&, App& app) {
          return AnyView::from(
              app.new_entity<Preview>([&](Context<Preview>&) { return Preview{item.name}; }));
        });
    Element folder =
        div().id("folder").h(px(24)).drag_over<DraggedItem>(StyleRefinement::bg(rgb(0x3B82F6)));
    folder.on_drop<DraggedItem>([record](const DraggedItem& item, Window& w, App& app) {
      record("folder got " + item.name)(app);
      w.stop_propagation();
    });
    Element handle =
        div().id("handle").h(px(24)).drag_over<DockResize>(StyleRefinement::bg(rgb(0xFF0000)));
    handle.on_drop<DockResize>(
        [record](const DockResize&, Window&, App& app) { record("handle got resize")(app); });
    Element area = div().id("area").size_full().child(source).child(folder).child(handle).child(
        div().id("empty").h(px(100)));
    area.on_drop<DraggedItem>([record](const DraggedItem& item, Window&, App& app) {
      record("area got " + item.name)(app);
    });
    return area;
  }
};

TEST(DragAndDrop, TypedPayloadReachesMatchingTargetsOnly) {
  TestApp t;
  auto win = t.open_window<Tree>([](Window&, App& app) {
    return app.new_entity<Tree>([](Context<Tree>&) { return Tree{}; });
  });
  auto tree = *win.root(t.app());
  auto log = [&] { return std::exchange(const_cast<Tree&>(t.app().read(tree)).log, {}); };
  Point source = t.center_of(win, "source"), folder = t.center_of(win, "folder");
  Point handle = t.center_of(win, "handle"), empty = t.center_of(win, "empty");

  // While the drag is over the folder, the folder is styled and the preview follows.
  t.simulate_mouse_down(win, source);
  t.simulate_mouse_move(win, {source.x + 10, source.y + 10}, MouseButton::Left);
  t.simulate_mouse_move(win, folder, MouseButton::Left);
  ASSERT_TRUE(t.app().active_drag_payload<DraggedItem>());
  EXPECT_EQ(t.app().active_drag_payload<DraggedItem>()->name, "Page");
  t.draw(win);
  EXPECT_TRUE(t.query(win).has_text("Page"));
  EXPECT_TRUE(t.query(win).by_id("preview"));
  bool folder_highlighted = false;
  for (auto& p : t.platform_window(win).scene().primitives)
    if (auto* q = std::get_if<QuadPrimitive>(&p);
        q && q->bounds == t.query(win).by_id("folder")->layout.bounds)
      folder_highlighted = q->background == rgb(0x3B82F6);
  EXPECT_TRUE(folder_highlighted);
  t.simulate_mouse_up(win, folder);
  EXPECT_EQ(log(), std::vector<std::string>{"folder got Page"});  // stopped before the area
  EXPECT_FALSE(t.app().has_active_drag());

  // A target of another payload type ignores the drop; the area below takes it.
  t.simulate_drag(win, source, handle);
  EXPECT_EQ(log(), std::vector<std::string>{"area got Page"});
  t.simulate_drag(win, source, empty);
  EXPECT_EQ(log(), std::vector<std::string>{"area got Page"});

  // A press without movement beyond the threshold is no drag.
  t.simulate_mouse_down(win, source);
  t.simulate_mouse_move(win, {source.x + 1, source.y}, MouseButton::Left);
  t.simulate_mouse_up(win, folder);
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace kit
