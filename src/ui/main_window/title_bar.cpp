/*
 * Builds the window's own title bar and the strips around its border that resize it. A press on
 * the bar moves the window or counts as a title-bar double click, while the controls placed on it
 * stop the press from reaching that handler. The bar holds the first application menu as a
 * popover, then a stretching gap, then the minimize, maximize and close buttons. Elements are made
 * anew on each call; the popover's open state is kept per window outside them.
 */
#include "src/ui/main_window/title_bar.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kit/menu.hpp"
#include "kit/theme.hpp"
#include "kit/window_controls.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/menu/shown_menus.hpp"

namespace ulvane::ui::main_window {

namespace {

using kit::Element;
using kit::Window;

// A press on a control of the bar is the control's, not the start of a window move.
void keep_press(Element& e) {
  // The bar listens for the same left press to start a window move. Without this stop, pressing a
  // button or the menu would also begin dragging the window, and a quick second press would act as
  // a double click on the title bar.
  e.on_mouse_down(kit::MouseButton::Left,
                  [](const kit::MouseDownEvent&, Window& window, kit::App&) {
                    window.stop_propagation();
                  });
}

Element window_button(std::string id, const char* icon, const kit::Theme& theme,
                      std::function<void(Window&, kit::App&)> act) {
  // The shared look and behaviour of the three window buttons: a fixed 40 pixel width at the bar's
  // full height, with the press kept from the bar and the action run on the completed click.
  kit::StyleRefinement hovered;
  hovered.background = theme.colors.ghost_element_hover;
  Element button = kit::div()
                       .id(std::move(id))
                       .w(kit::px(40))
                       .h_full()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .child(kit::svg(icon).size(kit::px(14)).text_color(theme.colors.text_muted));
  button.hover(hovered);
  keep_press(button);
  button.on_click([act = std::move(act)](const kit::ClickEvent&, Window& window, kit::App& app) {
    act(window, app);
  });
  return button;
}

// The items of one application menu, each chosen as the platform's menu chooses it.
kit::PopoverMenuHandle::Builder menu_of(std::string name) {
  // Only the menu's name is captured, and the menu is looked up again when the builder runs, so
  // the popover shows the items as they are at that moment. If no menu has that name any more, the
  // builder returns none and there is no view to show.
  return [name](Window&, kit::App& app) -> std::optional<kit::ManagedView> {
    const auto& menus = app::menu::shown_menus(app);
    auto menu = std::find_if(menus.begin(), menus.end(),
                             [&](const kit::PlatformMenu& m) { return m.name == name; });
    if (menu == menus.end()) return std::nullopt;
    auto built = kit::ContextMenu::build(app, [&](kit::ContextMenu& m) {
      for (const auto& item : menu->items) {
        // An item without an action name stands for a separator and gets no handler.
        if (item.action_name.empty()) {
          m.separator();
          continue;
        }
        // The entry keeps its own copy of the action name, since it is chosen later, when the menu
        // list read here may have changed.
        m.entry_fn(item.label, [action = item.action_name](Window&, kit::App& app) {
          app::menu::choose_menu_item(app, action);
        });
      }
    });
    return kit::ManagedView::of(built, app);
  };
}

Element edge(std::string id, kit::ResizeEdge which, kit::CursorStyle cursor) {
  Element strip = kit::div().id(std::move(id)).absolute().cursor(cursor);
  // The press is stopped first so that nothing beneath the strip, such as the title bar's move
  // handler, acts on it too. If the window has no controls object, the press is still swallowed
  // but no resize starts.
  strip.on_mouse_down(kit::MouseButton::Left,
                      [which](const kit::MouseDownEvent&, Window& window, kit::App&) {
                        window.stop_propagation();
                        if (auto* controls = kit::window_controls(window))
                          controls->start_window_resize(which);
                      });
  return strip;
}

// The open state of each main window's application menu, across frames.
kit::PopoverMenuHandle& app_menu_of(const Window& window) {
  // The first request for a window id creates its handle, and later frames get the same one.
  // References into a std::map stay valid when other windows add entries, so returning one is
  // sound while the entry exists.
  static std::map<kit::WindowId, kit::PopoverMenuHandle> handles;
  return handles[window.id()];
}

void with_controls(Window& window, void (kit::WindowControls::*act)()) {
  // Takes the operation as a member pointer so that the null check is written once; where the
  // window has no controls object, the button does nothing.
  if (auto* controls = kit::window_controls(window)) (controls->*act)();
}

}  // namespace

Element render_title_bar(Window& window, kit::App& app) {
  const kit::Theme& theme = kit::theme(app);
  // The height follows the text size but has a floor of 34 pixels: a rem of 16 gives 28, so 34 is
  // used, while a rem of 20 gives 35, which is kept.
  Element bar = kit::div()
                    .id("main-window-titlebar")
                    .w_full()
                    .h(kit::px(std::max(1.75f * window.rem_size(), 34.0f)))
                    .flex_row()
                    .items_center()
                    .pl(kit::px(8))
                    .bg(theme.colors.title_bar_background)
                    .border_b(1, theme.colors.border);
  bar.on_mouse_down(kit::MouseButton::Left,
                    [](const kit::MouseDownEvent& e, Window& window, kit::App&) {
                      // Only a count of exactly two is a double click. The first press of the pair
                      // has already gone through the other branch and asked for a move.
                      if (e.click_count == 2)
                        window.titlebar_double_click();
                      else
                        window.start_window_move();
                    });
  // The application's one menu, under the window's name.
  for (const auto& menu : app::menu::shown_menus(app)) {
    kit::StyleRefinement hovered;
    hovered.background = theme.colors.ghost_element_hover;
    Element trigger = kit::div()
                          .id("app-menu-button")
                          .flex_row()
                          .items_center()
                          .gap(kit::px(4))
                          .px(kit::px(8))
                          .py(kit::px(3))
                          .rounded(4)
                          .cursor(kit::CursorStyle::PointingHand)
                          .child(kit::text(menu.name)
                                     .text_size(theme.label_small)
                                     .text_color(theme.colors.text_muted))
                          .child(kit::svg("icons/chevron_down.svg")
                                     .size(kit::px(12))
                                     .text_color(theme.colors.text_muted));
    trigger.hover(hovered);
    keep_press(trigger);
    // The trigger is rebuilt on each render, so the open state comes from the handle kept for this
    // window; a handle made here would forget an open menu at the next frame.
    bar.child(kit::popover_menu("app-menu", app_menu_of(window), std::move(trigger),
                                menu_of(menu.name)));
    break;  // one menu: the application's
  }
  // With no menu to show, the loop above adds nothing and the plain application name takes the
  // trigger's place. It has no press handler of its own, so the bar can still be dragged by it.
  if (app::menu::shown_menus(app).empty())
    bar.child(kit::text("Ulvane").text_size(theme.label_small).text_color(theme.colors.text_muted));
  // This empty element takes up the free width and pushes the three buttons to the right end.
  bar.child(kit::div().flex_1());
  bar.child(window_button("window-minimize", "icons/minimize.svg", theme,
                          [](Window& w, kit::App&) {
                            with_controls(w, &kit::WindowControls::minimize);
                          }));
  bar.child(window_button("window-maximize", "icons/maximize.svg", theme,
                          [](Window& w, kit::App&) {
                            with_controls(w, &kit::WindowControls::toggle_maximize);
                            w.refresh();  // the edges come and go with it
                          }));
  bar.child(window_button("window-close", "icons/close.svg", theme, [](Window& w, kit::App&) {
    // Closing goes out as an action instead of a call on the window controls, so it follows the
    // same path as other senders of that action.
    w.dispatch_action(actions::CloseMainWindow{});
  }));
  return bar;
}

std::vector<Element> render_resize_edges(Window& window) {
  const auto* controls = kit::window_controls(window);
  // A maximized window gets no strips, and neither does one without a controls object, since the
  // strips would have nothing to call. This is why the maximize button refreshes the window.
  if (!controls || controls->is_maximized()) return {};
  using kit::CursorStyle;
  using kit::ResizeEdge;
  // The sides stop where the corners begin, so the strips do not overlap. In a window 800 by 600,
  // the top strip covers x from 10 to 790 and is 5 high, the left one covers y from 10 to 590 and
  // is 5 wide, and each corner is a 10 by 10 square.
  const kit::Length thick = kit::px(5), corner = kit::px(10), zero = kit::px(0);
  std::vector<Element> edges;
  edges.push_back(edge("window-edge-top", ResizeEdge::Top, CursorStyle::ResizeRow)
                      .top(zero).left(corner).right(corner).h(thick));
  edges.push_back(edge("window-edge-bottom", ResizeEdge::Bottom, CursorStyle::ResizeRow)
                      .bottom(zero).left(corner).right(corner).h(thick));
  edges.push_back(edge("window-edge-left", ResizeEdge::Left, CursorStyle::ResizeColumn)
                      .left(zero).top(corner).bottom(corner).w(thick));
  edges.push_back(edge("window-edge-right", ResizeEdge::Right, CursorStyle::ResizeColumn)
                      .right(zero).top(corner).bottom(corner).w(thick));
  // The corners are twice as deep as the sides, which gives a larger target for resizing
  // diagonally. Changing the corner size moves the ends of the sides with it, as both use the same
  // value.
  edges.push_back(edge("window-edge-top-left", ResizeEdge::TopLeft,
                       CursorStyle::Arrow)
                      .top(zero).left(zero).size(corner));
  edges.push_back(edge("window-edge-top-right", ResizeEdge::TopRight,
                       CursorStyle::Arrow)
                      .top(zero).right(zero).size(corner));
  edges.push_back(edge("window-edge-bottom-left", ResizeEdge::BottomLeft,
                       CursorStyle::Arrow)
                      .bottom(zero).left(zero).size(corner));
  edges.push_back(edge("window-edge-bottom-right", ResizeEdge::BottomRight,
                       CursorStyle::Arrow)
                      .bottom(zero).right(zero).size(corner));
  return edges;
}

}  // namespace ulvane::ui::main_window
