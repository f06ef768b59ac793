/*
 * Opens and closes floating menus, builds and runs context menus, and makes tooltips. A popover's
 * open menu, its dismiss subscription and the earlier focus sit in state shared by all copies of a
 * handle, so the trigger, the outside-press listener and the dismiss callback act on the same
 * menu. show() saves the focus before giving it to the menu, and close() hands it back. A context
 * menu never closes itself: it emits DismissEvent, and whoever shows it must react.
 */
#include "kit/menu.hpp"

#include "kit/markdown/markdown_element.hpp"
#include "kit/theme.hpp"

namespace kit {

void register_actions(ActionRegistry& registry) {
  registry.add<menu::Cancel>();
  registry.add<menu::Confirm>();
  registry.add<menu::SelectNext>();
  registry.add<menu::SelectPrevious>();
  // Declared with the Markdown element but registered here, so one call covers it along with the
  // menu actions.
  registry.add<markdown::Copy>();
}

// Does nothing when no menu is open, so several ways of closing may meet without harm. The menu is
// moved to a local because its focus handle is still needed below, and the explicit reset is
// required: a moved-from optional still holds a value, and is_deployed() would stay true.
void PopoverMenuHandle::close(const std::shared_ptr<State>& state, Window& window) {
  if (!state->menu) return;
  auto menu = std::move(state->menu);
  state->menu.reset();
  state->dismissed.reset();
  // The focus goes back where it was, unless it has moved elsewhere meanwhile.
  auto prev = std::exchange(state->previous_focus, std::nullopt);
  auto now = window.focused();
  // No focus at all counts as being in the menu, so the earlier focus is restored then too. If the
  // user has meanwhile focused something outside, that choice stands.
  bool focus_in_menu =
      !now || window.focus_contains(menu->focus.id(), now->id()) || *now == menu->focus;
  if (prev && focus_in_menu) window.focus(*prev);
  window.refresh();
}

// Does nothing when a menu is already open or no builder is set. The current focus must be saved
// before the menu takes it, or closing would hand the focus back to the menu itself.
void PopoverMenuHandle::show(Window& window, App& app) {
  if (state_->menu || !state_->builder) return;
  auto built = state_->builder(window, app);
  if (!built) return;
  state_->previous_focus = window.focused();
  state_->menu = *built;
  // The subscription is stored in the state, so a strong pointer in its callback would keep the
  // state alive through itself. The window is held by id and looked up on dismissal, as it may be
  // gone by then.
  std::weak_ptr<State> weak = state_;
  WindowId wid = window.id();
  state_->dismissed =
      app.subscribe<DismissEvent>(built->view.entity(), [weak, wid](const DismissEvent&, App& app) {
        auto s = weak.lock();
        if (!s) return;
        if (Window* w = app.window(wid))
          close(s, *w);
        else {
          // Without a window there is no focus to give back, so only the menu and its subscription
          // are let go.
          s->menu.reset();
          s->dismissed.detach();
        }
      });
  window.focus(built->focus);
  window.refresh();
}

void PopoverMenuHandle::hide(Window& window, App&) {
  close(state_, window);
}

void PopoverMenuHandle::toggle(Window& window, App& app) {
  if (is_deployed())
    hide(window, app);
  else
    show(window, app);
}

// Adds the menu to the tree only while the handle has one open. The open state lives in the
// handle, not in the element, so the caller must pass the same handle, or a copy of it, on each
// build; a fresh one would show no menu.
Element popover_menu(std::string id, PopoverMenuHandle handle, Element trigger,
                     PopoverMenuHandle::Builder builder, Corner attach) {
  handle.set_builder(std::move(builder));
  Element root = div().id(id).relative();
  trigger.on_click(
      [handle](const ClickEvent&, Window& w, App& app) mutable { handle.toggle(w, app); });
  root.child(trigger);
  if (auto menu = handle.menu()) {
    Element holder = div().id(id + "-menu").absolute().deferred();
    // The corner names the point of the trigger where the menu's matching side starts: BottomLeft
    // puts the menu's top at 100% of the trigger's height with left edges aligned, and the Top
    // cases put its bottom there, so it opens upwards.
    switch (attach) {
      case Corner::BottomLeft:
        holder.top(percent(100)).left(px(0));
        break;
      case Corner::BottomRight:
        holder.top(percent(100)).right(px(0));
        break;
      case Corner::TopLeft:
        holder.bottom(percent(100)).left(px(0));
        break;
      case Corner::TopRight:
        holder.bottom(percent(100)).right(px(0));
        break;
    }
    holder.on_mouse_down_out(
        [handle](const MouseDownEvent&, Window& w, App& app) mutable { handle.hide(w, app); });
    holder.child(view(*menu));
    root.child(holder);
  }
  return root;
}

Element anchored(Point position, Element content) {
  Element holder = div().absolute().deferred();
  holder.node().interactivity_mut().window_anchor = position;
  holder.child(content);
  return holder;
}

// `fill` runs on the plain object before it becomes an entity, so it can add entries but has no
// context to notify or emit through.
Entity<ContextMenu> ContextMenu::build(App& app, std::function<void(ContextMenu&)> fill) {
  return app.new_entity<ContextMenu>([&](Context<ContextMenu>&) {
    ContextMenu m(FocusHandle::create());
    fill(m);
    return m;
  });
}

ContextMenu& ContextMenu::entry(std::string label, std::unique_ptr<Action> action) {
  Entry e;
  e.label = std::move(label);
  e.action = std::move(action);
  entries_.push_back(std::move(e));
  return *this;
}

ContextMenu& ContextMenu::entry_fn(std::string label, std::function<void(Window&, App&)> handler) {
  Entry e;
  e.label = std::move(label);
  e.handler = std::move(handler);
  entries_.push_back(std::move(e));
  return *this;
}

ContextMenu& ContextMenu::separator() {
  Entry e;
  e.separator = true;
  entries_.push_back(std::move(e));
  return *this;
}

ContextMenu& ContextMenu::disabled_entry(std::string label) {
  Entry e;
  e.label = std::move(label);
  e.disabled = true;
  entries_.push_back(std::move(e));
  return *this;
}

// Steps to the next entry that can be chosen, wrapping at both ends. With no selection it starts
// one step outside the list, so +1 tries entry 0 first and -1 the last one. Adding n keeps the sum
// from going negative: with n = 3, i = 0 and delta = -1 it is (0 + 3 + 2) % 3 = 2. The loop stops
// after n tries, so a menu of separators and disabled entries leaves the selection as it was.
void ContextMenu::move_selection(int delta) {
  if (entries_.empty()) return;
  size_t n = entries_.size();
  size_t i = selected_ ? *selected_ : (delta > 0 ? n - 1 : 0);
  for (size_t step = 0; step < n; ++step) {
    i = (i + n + static_cast<size_t>(delta + static_cast<int>(n))) % n;
    if (!entries_[i].separator && !entries_[i].disabled) {
      selected_ = i;
      return;
    }
  }
}

void ContextMenu::confirm(size_t index, Window& window, Context<ContextMenu>& cx) {
  if (index >= entries_.size() || entries_[index].separator || entries_[index].disabled) return;
  auto& e = entries_[index];
  // Dismiss first: the focus is back with the owner when the action arrives.
  cx.emit(DismissEvent{});
  // The entry owns its action through a unique_ptr, so a clone is sent and the entry stays intact.
  if (e.action) window.dispatch_action(e.action->clone());
  if (e.handler) {
    // Copied, since the deferred call may run after the dismissed menu and its entries are gone.
    auto handler = e.handler;
    window.defer([handler](Window& w, App& app) { handler(w, app); });
  }
}

Element ContextMenu::render(Window&, Context<ContextMenu>& cx) {
  const Theme& t = theme(cx.app());
  Element root = div()
                     .id("context-menu")
                     .key_context("menu")
                     .track_focus(focus_)
                     .flex_col()
                     .py(px(4))
                     .min_w(px(160))
                     .bg(t.colors.elevated_surface_background)
                     .border(1, t.colors.border)
                     .rounded(6)
                     .shadow();
  root.on_action<menu::Cancel>(
      cx.listener<menu::Cancel>([](ContextMenu&, const menu::Cancel&, Window&,
                                   Context<ContextMenu>& cx) { cx.emit(DismissEvent{}); }));
  root.on_action<menu::SelectNext>(cx.listener<menu::SelectNext>(
      [](ContextMenu& m, const menu::SelectNext&, Window&, Context<ContextMenu>& cx) {
        m.move_selection(1);
        cx.notify();
      }));
  root.on_action<menu::SelectPrevious>(cx.listener<menu::SelectPrevious>(
      [](ContextMenu& m, const menu::SelectPrevious&, Window&, Context<ContextMenu>& cx) {
        m.move_selection(-1);
        cx.notify();
      }));
  root.on_action<menu::Confirm>(cx.listener<menu::Confirm>(
      [](ContextMenu& m, const menu::Confirm&, Window& w, Context<ContextMenu>& cx) {
        // With nothing selected, the key does nothing and the menu stays open.
        if (m.selected_) m.confirm(*m.selected_, w, cx);
      }));
  // `i` counts separators too, so it matches the index confirm() expects and keeps the row ids
  // unique within the menu.
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto& e = entries_[i];
    if (e.separator) {
      root.child(div().h(px(1)).mt(px(4)).mb(px(4)).bg(t.colors.border_variant));
      continue;
    }
    Element row = div()
                      .id("context-menu-entry-" + std::to_string(i))
                      .flex_row()
                      .items_center()
                      .px(px(8))
                      .py(px(3));
    if (e.disabled)
      row.text_role(TextRole::Disabled);
    else {
      row.cursor(CursorStyle::PointingHand).hover(StyleRefinement::bg(t.colors.element_hover));
      // An empty `selected_` compares unequal to any index, so no row is marked then.
      if (selected_ == i) row.bg(t.colors.element_selected);
      row.on_click(cx.listener<ClickEvent>([i](ContextMenu& m, const ClickEvent&, Window& w,
                                               Context<ContextMenu>& cx) { m.confirm(i, w, cx); }));
    }
    row.child(text(e.label).grow());
    if (e.action) {
      auto keys = cx.app().keymap().bindings_for_action(*e.action, {});
      // An action may have several bindings; the row shows the first one returned.
      if (!keys.empty())
        row.child(text(keystrokes_text(keys.front()->keystrokes()))
                      .text_role(TextRole::Muted)
                      .ml(px(16)));
    }
    root.child(row);
  }
  return root;
}

// Returns a factory, not a tooltip: each call creates a new entity, here without keys.
std::function<AnyView(Window&, App&)> Tooltip::text(std::string title) {
  return [title](Window&, App& app) {
    return AnyView::from(
        app.new_entity<Tooltip>([&](Context<Tooltip>&) { return Tooltip(title, std::nullopt); }));
  };
}

// The keys are looked up when the factory runs, not when it is made, so a tooltip shows the
// bindings of that moment. The action is shared because std::function needs a copyable callable,
// which a captured unique_ptr would prevent.
std::function<AnyView(Window&, App&)> Tooltip::for_action(std::string title,
                                                          std::shared_ptr<Action> action) {
  return [title, action](Window& w, App& app) {
    auto keys = w.keystroke_text_for(*action);
    return AnyView::from(
        app.new_entity<Tooltip>([&](Context<Tooltip>&) { return Tooltip(title, keys); }));
  };
}

Element Tooltip::render(Window&, Context<Tooltip>& cx) {
  const Theme& t = theme(cx.app());
  Element root = div()
                     .id("tooltip")
                     .flex_row()
                     .gap(px(8))
                     .px(px(8))
                     .py(px(4))
                     .bg(t.colors.elevated_surface_background)
                     .border(1, t.colors.border)
                     .rounded(4)
                     .text_size(t.label_small);
  // Needs the `kit::` prefix: inside the class, plain `text` would find the static Tooltip::text.
  root.child(kit::text(title_));
  if (keys_) root.child(kit::text(*keys_).text_role(TextRole::Muted));
  return root;
}

}  // namespace kit
