#include "src/ui/main_window/docks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kit/element.hpp"
#include "kit/theme.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Element;
using kit::Window;

float DockLimits::clamp(float distance) const {
  return std::clamp(std::round(distance), min, max);
}

namespace {

struct EmptyPreview {
  Element render(Window&, Context<EmptyPreview>&) { return kit::empty(); }
};

// The docks are made inside the main window's constructor, before its entity exists: each
// starts observing it at its first render, and re-renders whenever it notifies.
template <typename Dock>
void observe_main_window(Dock& dock, kit::Subscription& observation, bool& observing,
                         const kit::WeakEntity<MainWindow>& main_window, Context<Dock>& cx) {
  if (observing) return;
  auto main = main_window.upgrade();
  if (!main) return;
  observation = cx.observe(*main, [](Dock&, Context<Dock>& cx) { cx.notify(); });
  observing = true;
  (void)dock;
}

// The handle on a dock's inner edge: 6 px wide, straddling the border by 3 px, with a divider
// line that thickens under the pointer. A press never reaches what lies beneath; a double
// click restores the default width; a drag carries `Marker` for the main window to follow.
template <typename Dock, typename Marker>
Element resize_handle(const char* id, bool on_right_edge, float default_width, Context<Dock>& cx) {
  const kit::Theme& theme = kit::theme(cx.app());
  // Two pixels wide: the left one is the line, both turn the focused colour under the pointer.
  Element divider = kit::div()
                        .id(std::string(id) + "-divider")
                        .h_full()
                        .w(kit::px(2))
                        .border_l(1, theme.colors.border);
  kit::StyleRefinement hovered;
  hovered.background = theme.colors.border_focused;
  hovered.border_color = theme.colors.border_focused;
  divider.group_hover(id, hovered);

  Element handle = kit::div()
                       .id(id)
                       .group(id)
                       .absolute()
                       .top(kit::px(0))
                       .w(kit::px(6))
                       .h_full()
                       .flex_row()
                       .justify_center()
                       .cursor(kit::CursorStyle::ResizeColumn)
                       // Drawn and hit over the neighbour it overlaps.
                       .deferred()
                       .child(std::move(divider));
  if (on_right_edge) {
    handle.right(kit::px(-3));
  } else {
    handle.left(kit::px(-3));
  }
  auto weak = cx.weak_entity();
  handle.on_mouse_down(
      kit::MouseButton::Left,
      [weak, default_width](const kit::MouseDownEvent& e, Window& window, kit::App& app) {
        window.stop_propagation();
        if (e.click_count != 2) return;
        app.update_weak(weak, [&](Dock& dock, Context<Dock>& cx) {
          dock.set_width(default_width);
          cx.notify();
        });
      });
  handle.on_drag<Marker>(Marker{}, [](const Marker&, kit::Point, Window&, kit::App& app) {
    // Nothing follows the pointer.
    return kit::AnyView::from(
        app.new_entity<EmptyPreview>([](Context<EmptyPreview>&) { return EmptyPreview(); }));
  });
  return handle;
}

// The dock's content keeps the width the drag started with, so it does not reflow on every
// move; the content area clips it.
Element sized_content(Element content, const std::optional<float>& drag_start_width) {
  if (drag_start_width) return content.w(kit::px(*drag_start_width)).h_full();
  return content.size_full();
}

}  // namespace

Element LeftDockPane::render(Window& window, Context<LeftDockPane>& cx) {
  (void)window;
  if (is_resizing() && !cx.app().has_active_drag()) end_resize();
  observe_main_window(*this, main_window_observation_, observing_, main_window_, cx);

  LeftDockTab tab = LeftDockTab::Explorer;
  std::optional<Element> content;
  if (auto main = main_window_.upgrade()) {
    const MainWindow& view = cx.app().read(*main);
    tab = view.left_dock_tab();
    if (tab == LeftDockTab::Explorer) {
      content = sized_content(kit::view(view.sidebar()), drag_start_width());
    } else if (view.reference_editor()) {
      content = sized_content(kit::view(*view.reference_editor()), drag_start_width());
    } else {
      content = kit::div().size_full().flex_row().items_center().justify_center().child(
          kit::text("No reference")
              .text_size(kit::theme(cx.app()).label_small)
              .text_color(kit::theme(cx.app()).colors.text_muted));
    }
  }

  const kit::Theme& theme = kit::theme(cx.app());
  Element bar = kit::div()
                    .id("left-dock-tabs")
                    .w_full()
                    .h(kit::px(32))
                    .flex_row()
                    .border_b(1, theme.colors.border);
  struct TabEntry {
    const char* label;
    const char* id;
    LeftDockTab tab;
  };
  for (const TabEntry& entry :
       {TabEntry{"Explorer", "left-dock-tab-explorer", LeftDockTab::Explorer},
        TabEntry{"Reference", "left-dock-tab-reference", LeftDockTab::Reference}}) {
    const bool active = entry.tab == tab;
    Element label = kit::text(entry.label)
                        .text_size(theme.label_small)
                        .text_color(active ? theme.colors.text : theme.colors.text_muted);
    Element item = kit::div()
                       .id(entry.id)
                       .h_full()
                       .px(kit::rems(0.75f))
                       .flex_row()
                       .items_center()
                       .cursor(kit::CursorStyle::PointingHand)
                       .border_b(2, active ? theme.colors.border_focused : kit::transparent_black())
                       .hover(kit::StyleRefinement::bg(theme.colors.element_hover))
                       .child(std::move(label));
    const LeftDockTab target = entry.tab;
    item.on_click(cx.listener<kit::ClickEvent>(
        [target](LeftDockPane& dock, const kit::ClickEvent&, Window&, Context<LeftDockPane>& cx) {
          auto main = dock.main_window_.upgrade();
          if (!main) return;
          // Only the dock shows the tab: the main window is not notified.
          bool changed = cx.app().update(*main, [&](MainWindow& view, Context<MainWindow>&) {
            return view.set_left_dock_tab(target);
          });
          if (changed) cx.notify();
        }));
    bar.child(std::move(item));
  }

  Element area = kit::div()
                     .id("left-dock-content")
                     .w_full()
                     .flex_1()
                     .overflow_hidden()
                     .bg(theme.colors.surface_background);
  if (content) area.child(std::move(*content));

  return kit::div()
      .id("left-dock")
      .relative()
      .w(kit::px(width()))
      .h_full()
      .flex_col()
      .child(std::move(bar))
      .child(std::move(area))
      .child(resize_handle<LeftDockPane, LeftDockResize>("sidebar-resize-handle", true,
                                                         kLeftDockLimits.initial, cx));
}

Element RightDockPane::render(Window& window, Context<RightDockPane>& cx) {
  (void)window;
  if (is_resizing() && !cx.app().has_active_drag()) end_resize();
  observe_main_window(*this, main_window_observation_, observing_, main_window_, cx);

  auto main = main_window_.upgrade();
  if (!main) return kit::empty();
  const auto& editor = cx.app().read(*main).focus_panel_editor();
  // Without the focus panel the dock takes no room.
  if (!editor) return kit::empty();
  // The content area clips, not the dock: the handle straddles the dock's left edge and its
  // divider would be cut away with it.
  Element area = kit::div()
                     .id("right-dock-content")
                     .size_full()
                     .overflow_hidden()
                     .p(kit::rems(0.5f))
                     .bg(kit::theme(cx.app()).colors.surface_background)
                     .child(sized_content(kit::view(*editor), drag_start_width()));
  return kit::div()
      .id("right-dock")
      .relative()
      .w(kit::px(width()))
      .h_full()
      .child(std::move(area))
      .child(resize_handle<RightDockPane, RightDockResize>("focus-panel-resize-handle", false,
                                                           kRightDockLimits.initial, cx));
}

}  // namespace ulvane::ui::main_window
