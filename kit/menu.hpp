#pragma once
// Overlays: popover menus opened through a handle, context menus of entries carrying actions,
// and tooltips. A dismissable view emits DismissEvent; its container closes it and gives the
// focus back to where it was.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/app.hpp"
#include "kit/window.hpp"

namespace kit::menu {
struct Cancel : ActionOf<Cancel> {
  static constexpr std::string_view action_name = "menu::Cancel";
};
struct Confirm : ActionOf<Confirm> {
  static constexpr std::string_view action_name = "menu::Confirm";
};
struct SelectNext : ActionOf<SelectNext> {
  static constexpr std::string_view action_name = "menu::SelectNext";
};
struct SelectPrevious : ActionOf<SelectPrevious> {
  static constexpr std::string_view action_name = "menu::SelectPrevious";
};
}  // namespace kit::menu

namespace kit {

// Registers the layer's own actions; called once at start, before key maps are built.
void register_actions(ActionRegistry& registry);

// A view that can be shown in a popover: it has a focus handle and emits DismissEvent.
struct ManagedView {
  AnyView view;
  FocusHandle focus;
  template <typename T>
  static ManagedView of(const Entity<T>& e, App& app) {
    return {AnyView::from(e), app.read(e).focus_handle()};
  }
};

class PopoverMenuHandle {
 public:
  using Builder = std::function<std::optional<ManagedView>(Window&, App&)>;
  PopoverMenuHandle() : state_(std::make_shared<State>()) {}
  // Builds the menu (a builder returning none opens nothing) and moves the focus into it.
  void show(Window& window, App& app);
  void hide(Window& window, App& app);
  void toggle(Window& window, App& app);
  bool is_deployed() const { return state_->menu.has_value(); }
  std::optional<AnyView> menu() const {
    return state_->menu ? std::optional<AnyView>(state_->menu->view) : std::nullopt;
  }
  void set_builder(Builder b) { state_->builder = std::move(b); }
  bool operator==(const PopoverMenuHandle& o) const { return state_ == o.state_; }

 private:
  struct State {
    Builder builder;
    std::optional<ManagedView> menu;
    Subscription dismissed;
    std::optional<FocusHandle> previous_focus;
  };
  static void close(const std::shared_ptr<State>& state, Window& window);
  std::shared_ptr<State> state_;
};

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// A trigger element that opens the handle's menu on click; the open menu floats over
// everything, anchored by `attach` to the trigger, and closes on a press outside it.
Element popover_menu(std::string id, PopoverMenuHandle handle, Element trigger,
                     PopoverMenuHandle::Builder builder, Corner attach = Corner::BottomLeft);

// An element floating over everything with its top-left corner at a window position.
Element anchored(Point position, Element content);

class ContextMenu {
 public:
  struct Entry {
    std::string label;
    std::unique_ptr<Action> action;  // dispatched to the focus the menu gives back
    std::function<void(Window&, App&)> handler;
    bool separator = false;
    bool disabled = false;
    std::string icon;
  };
  explicit ContextMenu(FocusHandle focus) : focus_(std::move(focus)) {}
  static Entity<ContextMenu> build(App& app, std::function<void(ContextMenu&)> fill);

  ContextMenu& entry(std::string label, std::unique_ptr<Action> action);
  template <typename A>
  ContextMenu& entry(std::string label, A action) {
    return entry(std::move(label), std::unique_ptr<Action>(std::make_unique<A>(std::move(action))));
  }
  ContextMenu& entry_fn(std::string label, std::function<void(Window&, App&)> handler);
  ContextMenu& separator();
  ContextMenu& disabled_entry(std::string label);

  FocusHandle focus_handle() const { return focus_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::optional<size_t> selected() const { return selected_; }
  void confirm(size_t index, Window& window, Context<ContextMenu>& cx);
  Element render(Window& window, Context<ContextMenu>& cx);

 private:
  void move_selection(int delta);
  FocusHandle focus_;
  std::vector<Entry> entries_;
  std::optional<size_t> selected_;
};

// A small label, with the keys bound to `action` in the focused context when given.
class Tooltip {
 public:
  Tooltip(std::string title, std::optional<std::string> keys)
      : title_(std::move(title)), keys_(std::move(keys)) {}
  static std::function<AnyView(Window&, App&)> text(std::string title);
  static std::function<AnyView(Window&, App&)> for_action(std::string title,
                                                          std::shared_ptr<Action> action);
  Element render(Window& window, Context<Tooltip>& cx);
  const std::string& title() const { return title_; }
  const std::optional<std::string>& keys() const { return keys_; }

 private:
  std::string title_;
  std::optional<std::string> keys_;
};

}  // namespace kit
