// Input dispatch: keystrokes through the key map and key listeners to actions and text,
// mouse events through the hit path, drag and drop.
#include <algorithm>
#include <cmath>
#include <ranges>

#include "kit/key_dispatch.hpp"
#include "kit/list.hpp"
#include "kit/window.hpp"

namespace kit {

namespace {
// Routes each platform event to listeners stored on the nodes of the last drawn frame.
// handle_input picks the route: keys are matched against the key map and then follow the focus
// path, while mouse events follow hit_path, which is ordered leaf to root. Listeners share
// propagate_, which a dispatch sets to true and a listener clears to stop the rest. Unfinished key
// sequences wait in pending_ until another key or the timer settles them. A press leaves its
// event, element keys and possible drag source behind for later moves and the release to use.
constexpr Duration kSequenceTimeout{1000};
constexpr Duration kTooltipDelay{500};
// The distance must exceed this value: a move of (1, 1) is about 1.41 and remains a press, while
// (2, 1) is about 2.24 and starts a drag.
constexpr float kDragThreshold = 2;
}  // namespace

// Returns false only for a key press that was left to the input method, either because it is
// composing or because no listener or binding took the key. Other events report true whether or
// not a listener ran.
bool Window::handle_input(const PlatformInput& input) {
  // Keys reach the listeners of the state they were typed in: a change the last key made (Escape
  // leaving a mode, say) is drawn before the next key is dispatched through the frame.
  if (dirty_ && std::holds_alternative<KeyDownEvent>(input)) draw();
  App::UpdateScope scope(app_);
  bool handled = true;
  if (auto* k = std::get_if<KeyDownEvent>(&input)) {
    modifiers_ = k->keystroke.modifiers;
    // While an input method composes, it sees keys first: the platform hands them to it.
    handled = composing() ? false : dispatch_keystroke(k->keystroke);
  } else if (auto* u = std::get_if<KeyUpEvent>(&input)) {
    // Key releases have no capture phase: the path is walked from the focused end towards the root
    // until a listener clears propagate_.
    propagate_ = true;
    for (int i : dispatch_path() | std::views::reverse) {
      for (auto& l : frame_.dispatch[i].node->interactivity().key_up)
        if (propagate_) l(*u, *this, app_);
    }
  } else if (auto* m = std::get_if<ModifiersChangedEvent>(&input)) {
    modifiers_ = m->modifiers;
    // Modifier changes go to the painted nodes rather than the focus path, and propagate_ is not
    // consulted, so one listener cannot hide the change from another.
    auto order = frame_.paint_order;
    for (Node* n : order)
      for (auto& l : n->interactivity().modifiers_changed) l(*m, *this, app_);
  } else if (auto* d = std::get_if<MouseDownEvent>(&input)) {
    dispatch_mouse_down(*d);
  } else if (auto* up = std::get_if<MouseUpEvent>(&input)) {
    dispatch_mouse_up(*up);
  } else if (auto* mv = std::get_if<MouseMoveEvent>(&input)) {
    dispatch_mouse_move(*mv);
  } else if (auto* sw = std::get_if<ScrollWheelEvent>(&input)) {
    dispatch_scroll(*sw);
  } else if (std::get_if<MouseExitEvent>(&input)) {
    handle_hover_changed(false, mouse_, modifiers_);
  }
  return handled;
}

// ---- text input

// The focused component's input-method protocol, for the platform: every call is an update
// and keeps the frame whose handler it reaches alive.
class Window::InputMethod final : public PlatformInputMethod {
 public:
  explicit InputMethod(Window& w) : w_(w) {}
  // Finds the handler afresh on each call, so a focus change between two platform calls is
  // followed. Without a handler the result is R(), an empty optional for the queries and nothing
  // for the edits.
  template <typename F>
  auto with_handler(F&& fn) -> decltype(fn(std::declval<InputHandler&>())) {
    using R = decltype(fn(std::declval<InputHandler&>()));
    InputHandler* h = w_.focused_input_handler();
    if (!h) return R();
    // The handler belongs to a node of this tree. Holding the root keeps h valid if the edit
    // causes a redraw that replaces frame_.
    auto keep = w_.frame_.root;
    App::UpdateScope scope(w_.app_);
    return fn(*h);
  }
  std::optional<SelectedRange> selected_text_range() override {
    return with_handler([&](InputHandler& h) { return h.selected_text_range(w_, w_.app_); });
  }
  std::optional<TextRange> marked_text_range() override {
    return with_handler([&](InputHandler& h) { return h.marked_text_range(w_, w_.app_); });
  }
  std::optional<std::string> text_for_range(TextRange range) override {
    // The explicit optional makes R an optional too, so a missing handler is reported as nullopt
    // and not as text.
    return with_handler([&](InputHandler& h) {
      return std::optional<std::string>(h.text_for_range(range, w_, w_.app_));
    });
  }
  void replace_text_in_range(std::optional<TextRange> range, std::string_view text) override {
    with_handler([&](InputHandler& h) { h.replace_text_in_range(range, text, w_, w_.app_); });
  }
  void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view text,
                                      std::optional<TextRange> selected) override {
    with_handler([&](InputHandler& h) {
      h.replace_and_mark_text_in_range(range, text, selected, w_, w_.app_);
    });
  }
  void unmark_text() override {
    with_handler([&](InputHandler& h) { h.unmark_text(w_, w_.app_); });
  }
  std::optional<Bounds> bounds_for_range(TextRange range) override {
    return with_handler([&](InputHandler& h) { return h.bounds_for_range(range, w_, w_.app_); });
  }
  std::optional<SurroundingText> surrounding_text() override {
    return with_handler([&](InputHandler& h) { return h.surrounding_text(w_, w_.app_); });
  }

 private:
  Window& w_;
};

// The adapter is created on first use and then reused. It refers to the window and not to a
// handler, so it stays valid when focus moves; the window keeps ownership of the returned pointer.
PlatformInputMethod* Window::input_method() {
  if (!focused_input_handler()) return nullptr;
  if (!input_method_) input_method_ = std::make_unique<InputMethod>(*this);
  return input_method_.get();
}

// Goes through the adapter to get its update scope and its hold on the frame. Text is dropped when
// no handler has focus.
void Window::handle_text_input(std::string_view text) {
  if (auto* im = input_method()) im->replace_text_in_range(std::nullopt, text);
}

// The nearest handler at or above the focused node wins, so focus on a child of a text field still
// reaches the field. With parents 7, 3, 0 the walk ends at -1. The pointer is owned by the node,
// so callers hold frame_.root while using it.
InputHandler* Window::focused_input_handler() const {
  auto it = frame_.focus_nodes.find(focused_id());
  if (it == frame_.focus_nodes.end()) return nullptr;
  for (int i = it->second; i >= 0; i = frame_.dispatch[i].parent)
    if (auto& h = frame_.dispatch[i].node->interactivity().input_handler) return h.get();
  return nullptr;
}

// Unlike handle_text_input, this opens no update scope of its own; flush_pending_keys uses it to
// type out keys that matched no binding.
void Window::deliver_text(std::string_view text) {
  if (InputHandler* h = focused_input_handler()) {
    auto keep = frame_.root;  // the handler lives in this frame's tree
    h->replace_text_in_range(std::nullopt, text, *this, app_);
  }
}

void Window::handle_marked_text(std::string_view text) {
  auto* im = input_method();
  if (!im) return;
  // The adapter looks up the handler again for the unmark below, so that call is still valid if
  // this one moved the focus.
  im->replace_and_mark_text_in_range(std::nullopt, text, std::nullopt);
  // Empty composition text ends the composition.
  if (text.empty()) im->unmark_text();
}

bool Window::composing() {
  InputHandler* h = focused_input_handler();
  if (!h) return false;
  auto keep = frame_.root;
  auto marked = h->marked_text_range(*this, app_);
  // A marked range of zero length does not count as composing, so keys go back to the key map as
  // soon as the composition is empty.
  return marked && !marked->empty();
}

std::optional<Bounds> Window::input_cursor_bounds() {
  auto* im = input_method();
  if (!im) return std::nullopt;
  auto sel = im->selected_text_range();
  if (!sel) return std::nullopt;
  // The caret is the moving end of the selection: for 3 to 8 it is 8, or 3 when the selection is
  // reversed. The query below then asks for the bounds of the zero-length range at that offset.
  size_t caret = sel->reversed ? sel->range.start : sel->range.end;
  return im->bounds_for_range({caret, caret});
}

// ---- keys

bool Window::dispatch_key_listeners(const KeyDownEvent& ev) {
  propagate_ = true;
  auto path = dispatch_path();
  std::vector<Node*> nodes;
  for (int i : path) nodes.push_back(frame_.dispatch[i].node);
  // Capture runs root to leaf, then bubble runs leaf to root. Both test the same flag, so a
  // capture listener that stops the key also silences the bubble phase.
  for (Node* n : nodes)
    for (auto& l : n->interactivity().key_down)
      if (l.phase == DispatchPhase::Capture && propagate_) l.fn(ev, *this, app_);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    for (auto& l : (*it)->interactivity().key_down)
      if (l.phase == DispatchPhase::Bubble && propagate_) l.fn(ev, *this, app_);
  // The key counts as taken only if a listener stopped it; listeners that merely observed it leave
  // the binding free to run.
  return !propagate_;
}

bool Window::dispatch_action_on_path(const Action& action) {
  propagate_ = true;
  bool handled = false;
  auto path = dispatch_path();
  std::vector<Node*> nodes;
  for (int i : path) nodes.push_back(frame_.dispatch[i].node);
  // Listeners belong to the last frame; copy them so a listener may redraw safely.
  auto frame_root = frame_.root;
  for (Node* n : nodes)
    for (auto& l : n->interactivity().actions)
      if (l.type == action.type() && l.phase == DispatchPhase::Capture && propagate_) {
        // A capture listener counts as handling the action but does not end it. It has to stop
        // propagation itself to keep the action from the bubble phase.
        l.fn(action, *this, app_);
        handled = true;
      }
  for (auto it = nodes.rbegin(); it != nodes.rend() && propagate_; ++it)
    for (auto& l : (*it)->interactivity().actions) {
      if (l.type != action.type() || l.phase != DispatchPhase::Bubble) continue;
      if (!propagate_) break;
      // A bubble listener takes the action unless it calls propagate().
      propagate_ = false;
      l.fn(action, *this, app_);
      handled = true;
    }
  // Global handlers run when the last bubble listener called propagate(), or when none took the
  // action. The earlier result is kept: an action handled on the path stays handled even if the
  // global dispatch returns false.
  if (propagate_ || !handled) handled |= app_.dispatch_global_action(action);
  return handled;
}

void Window::dispatch_action(std::unique_ptr<Action> action) {
  // A lambda that captures a unique_ptr can only be moved; shared ownership lets the effect be
  // copied.
  std::shared_ptr<Action> a(std::move(action));
  std::weak_ptr<bool> alive = alive_;
  app_.push_effect([this, alive, a] {
    // The window may be gone when the effect runs, so alive is tested before removed_, which is
    // itself a member. The path is computed at that time and follows the focus as it is then.
    if (alive.expired() || removed_) return;
    dispatch_action_on_path(*a);
  });
}

void Window::flush_pending_keys(bool timed_out) {
  (void)timed_out;
  // Emptying pending_ before anything is dispatched lets a keystroke arriving from a listener
  // start a new sequence instead of extending this one.
  auto pending = std::exchange(pending_, {});
  pending_timer_.cancel();
  if (pending.empty()) return;
  auto stack = context_stack();
  // With both g and g g bound, a lone g waits as pending. When the timer fires, this match finds g
  // itself and its action runs.
  auto m = app_.keymap().match(pending, stack);
  if (!m.exact.empty()) {
    // A listener may rebuild the key map and with it the binding's action.
    auto action = m.exact.front()->action().clone();
    KeyDispatch record;
    record.keys = pending;
    record.binding = *m.exact.front();
    // The record is published before the dispatch so that listeners can read which keys and
    // binding caused the action. It is looked up again afterwards because a listener may have
    // replaced or removed it.
    app_.set_global(std::move(record));
    const bool handled = dispatch_action_on_path(*action);
    if (auto* record = app_.try_global<KeyDispatch>()) record->handled = handled;
    return;
  }
  // This record carries the keys without a binding. Of the keys, those with a character and
  // neither command nor control are then typed, so g becomes text and a control chord does not.
  KeyDispatch unmatched;
  unmatched.keys = pending;
  app_.set_global(std::move(unmatched));
  // Nothing completes the sequence: the keys count as typed.
  for (auto& k : pending)
    if (!k.key_char.empty() && !k.modifiers.command && !k.modifiers.control)
      deliver_text(k.key_char);
}

bool Window::dispatch_keystroke(const Keystroke& ks) {
  auto stack = context_stack();
  // Works on a copy, because pending_ must still hold only the earlier keys if this keystroke
  // turns out to break the sequence.
  std::vector<Keystroke> typed = pending_;
  typed.push_back(ks);
  auto m = app_.keymap().match(typed, stack);
  // A possible longer sequence takes precedence over an exact match. The key is consumed here
  // without reaching the key listeners.
  if (m.pending) {
    pending_ = std::move(typed);
    std::weak_ptr<bool> alive = alive_;
    pending_timer_ = app_.timer(kSequenceTimeout, [this, alive](App&) {
      if (!alive.expired()) flush_pending_keys(true);
    });
    return true;
  }
  if (m.exact.empty() && !pending_.empty()) {
    // The keystroke breaks the sequence: settle what was pending, then start afresh.
    flush_pending_keys(false);
    // With only g g bound, typing g then x matches nothing. The flush settles g and empties
    // pending_, so this call matches x alone.
    return dispatch_keystroke(ks);
  }
  pending_.clear();
  pending_timer_.cancel();
  // Keep the action alive across listeners that may rebuild the key map.
  auto action = m.exact.empty() ? nullptr : m.exact.front()->action().clone();
  KeyDispatch record;
  record.keys = std::move(typed);
  // The binding is copied into the record, so the record does not depend on the key map staying as
  // it is.
  if (!m.exact.empty()) record.binding = *m.exact.front();
  app_.set_global(std::move(record));
  KeyDownEvent ev{ks, false};
  // Listeners come before the action, so a key listener that stops propagation suppresses the
  // binding.
  if (dispatch_key_listeners(ev)) {
    if (auto* taken = app_.try_global<KeyDispatch>()) taken->taken_by_key_listener = true;
    return true;
  }
  if (action) {
    const bool handled = dispatch_action_on_path(*action);
    if (auto* done = app_.try_global<KeyDispatch>()) done->handled = handled;
    // A bound key is consumed even if nothing handled its action; otherwise it would also be typed
    // as text.
    return true;
  }
  // Unhandled: the platform's input method turns the key into text, if it is any.
  return false;
}

// ---- mouse

std::vector<Node*> Window::hit_path(Point p) const {
  std::vector<Node*> path;
  // Walking the paint order backwards finds the topmost node under the point. The path is that
  // node and its painted ancestors; an unpainted ancestor is skipped but the climb continues, and
  // nodes covered by the hit are left out.
  for (auto it = frame_.paint_order.rbegin(); it != frame_.paint_order.rend(); ++it) {
    Node* n = *it;
    if (n->layout.clip.contains(p)) {
      for (Node* x = n; x; x = x->layout.parent)
        if (x->layout.painted) path.push_back(x);
      break;
    }
  }
  return path;
}

void Window::update_hover(Point p) {
  mouse_ = p;
  auto path = hit_path(p);
  // Hover is tracked by key rather than by node pointer, so it carries over when a redraw builds
  // new nodes. Elements without a key take no part.
  std::set<std::string> now;
  for (Node* n : path)
    if (!n->layout.key.empty()) now.insert(n->layout.key);
  // Moving within the same elements stops here, so it neither repeats hover listeners nor restarts
  // the tooltip delay.
  if (now == hovered_keys_) return;
  // Hover listeners of elements entered or left.
  std::vector<std::pair<Node*, bool>> changes;
  for (Node* n : frame_.paint_order) {
    if (n->interactivity().hover_listeners.empty() || n->layout.key.empty()) continue;
    // Going from {a, b} to {b, c} tells a false and c true, and b hears nothing.
    bool was = hovered_keys_.count(n->layout.key) > 0, is = now.count(n->layout.key) > 0;
    if (was != is) changes.emplace_back(n, is);
  }
  hovered_keys_ = std::move(now);
  invalidate_paint();
  auto frame_root = frame_.root;
  for (auto& [n, is] : changes)
    for (auto& l : n->interactivity().hover_listeners) l(is, *this, app_);
  // Tooltips appear after the pointer rests on their element.
  std::string candidate;
  std::function<AnyView(Window&, App&)> builder;
  // The path starts at the leaf, so the innermost element with a tooltip supplies it.
  for (Node* n : path)
    if (n->interactivity().tooltip && !n->layout.key.empty()) {
      candidate = n->layout.key;
      builder = n->interactivity().tooltip;
      break;
    }
  if (candidate != tooltip_candidate_) {
    tooltip_candidate_ = candidate;
    tooltip_timer_.cancel();
    if (tooltip_) {
      tooltip_.reset();
      invalidate_paint();
    }
    if (builder) {
      std::weak_ptr<bool> alive = alive_;
      tooltip_timer_ = app_.timer(kTooltipDelay, [this, alive, candidate, builder](App& app) {
        // The candidate is compared again because the pointer may have moved to another element
        // since the timer was set.
        if (alive.expired() || tooltip_candidate_ != candidate) return;
        // Uses the pointer position at the time of showing: a pointer resting at (100, 50) puts
        // the tooltip at (100, 70).
        tooltip_ = Tooltip{candidate, builder(*this, app), mouse_ + Point{0, 20}};
        invalidate_paint();
      });
    }
  }
}

void Window::dispatch_mouse_down(const MouseDownEvent& e) {
  modifiers_ = e.modifiers;
  update_hover(e.position);
  auto frame_root = frame_.root;  // listeners may redraw; keep this frame's nodes alive
  auto path = hit_path(e.position);
  propagate_ = true;
  // Capture: presses outside elements that watch for them, then root to leaf.
  auto order = frame_.paint_order;
  // A press on a child that overflows its element (a menu wider than its trigger) is inside.
  auto outside = [&](Node* n) {
    return !n->layout.clip.contains(e.position) &&
           std::find(path.begin(), path.end(), n) == path.end();
  };
  // These listeners run before the path's own, and stopping propagation here also keeps the press
  // from the element under the pointer.
  for (Node* n : order)
    if (!n->interactivity().mouse_down_out.empty() && outside(n))
      for (auto& l : n->interactivity().mouse_down_out)
        if (propagate_) l(e, *this, app_);
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    for (auto& l : (*it)->interactivity().mouse_down)
      if (l.phase == DispatchPhase::Capture && (!l.button || *l.button == e.button) && propagate_)
        l.fn(e, *this, app_);
  for (Node* n : path)
    for (auto& l : n->interactivity().mouse_down)
      if (l.phase == DispatchPhase::Bubble && (!l.button || *l.button == e.button) && propagate_)
        l.fn(e, *this, app_);
  // Keys are recorded so that the release can recognise the pressed elements even after a redraw.
  mouse_down_keys_.clear();
  for (Node* n : path)
    if (!n->layout.key.empty()) mouse_down_keys_.insert(n->layout.key);
  mouse_down_event_ = e;
  pending_drag_.reset();
  if (e.button == MouseButton::Left)
    for (Node* n : path) {
      // A press in a text input selects text: nothing around it starts a drag.
      if (n->interactivity().input_handler) break;
      if (n->interactivity().drag) {
        // The innermost drag source is only remembered here; dispatch_mouse_move turns it into a
        // drag once the pointer has gone far enough.
        pending_drag_ = PendingDrag{*n->interactivity().drag, e.position};
        break;
      }
    }
  // A panel is shown without the keys; a click anywhere in it takes them, unless the click
  // put it away.
  if (options_.kind == WindowKind::FloatingPanel && !removed_ && is_visible() && !is_active())
    activate();
}

void Window::dispatch_mouse_move(const MouseMoveEvent& e) {
  modifiers_ = e.modifiers;
  auto frame_root = frame_.root;
  if (pending_drag_ && e.pressed_button == MouseButton::Left && !app_.has_active_drag()) {
    Point d = e.position - pending_drag_->start;
    if (std::hypot(d.x, d.y) > kDragThreshold) {
      auto src = pending_drag_->source;
      pending_drag_.reset();
      App::ActiveDrag drag{src.type, src.payload, {}, e.position, id_};
      drag.preview = src.preview(e.position, *this, app_);
      app_.set_active_drag(std::move(drag));
    }
  }
  update_hover(e.position);
  if (auto& drag = app_.active_drag(); drag) {
    // The copy is needed because set_active_drag replaces the object that drag refers to, and the
    // payload must last through the listeners.
    auto drag_copy = *drag;
    app_.set_active_drag([&] {
      auto d = drag_copy;
      d.position = e.position;
      return std::optional<App::ActiveDrag>(d);
    }());
    auto order = frame_.paint_order;
    // Nodes that accept the type are told wherever the pointer is, together with their bounds, so
    // a target can also notice that the drag has left it.
    for (Node* n : order)
      for (auto& l : n->interactivity().drag_moves)
        if (l.type == drag_copy.type)
          l.fn({e.position, n->layout.bounds}, drag_copy.payload.get(), *this, app_);
    invalidate_paint();
    return;
  }
  propagate_ = true;
  for (Node* n : hit_path(e.position))
    for (auto& l : n->interactivity().mouse_move)
      if (propagate_) l(e, *this, app_);
  if (!mouse_down_event_ || e.pressed_button != mouse_down_event_->button) return;
  auto order = frame_.paint_order;
  // Selected by the keys of the press, not by the pointer's position, so an element such as a
  // slider keeps receiving moves after the pointer leaves it.
  for (Node* n : order)
    if (!n->interactivity().mouse_drag.empty() && mouse_down_keys_.count(n->layout.key))
      for (auto& l : n->interactivity().mouse_drag) l(e, *this, app_);
}

void Window::dispatch_mouse_up(const MouseUpEvent& e) {
  modifiers_ = e.modifiers;
  update_hover(e.position);
  auto frame_root = frame_.root;
  auto path = hit_path(e.position);
  pending_drag_.reset();
  if (auto drag = app_.active_drag(); drag) {
    // The drag is over before drop listeners run, so they see no active drag; the local copy
    // supplies the payload. A release that ends a drag produces neither mouse-up nor click.
    app_.set_active_drag(std::nullopt);
    propagate_ = true;
    for (Node* n : path)
      for (auto& d : n->interactivity().drops)
        if (d.type == drag->type && propagate_) d.fn(drag->payload.get(), *this, app_);
    invalidate_paint();
    return;
  }
  propagate_ = true;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    for (auto& l : (*it)->interactivity().mouse_up)
      if (l.phase == DispatchPhase::Capture && (!l.button || *l.button == e.button) && propagate_)
        l.fn(e, *this, app_);
  for (Node* n : path)
    for (auto& l : n->interactivity().mouse_up)
      if (l.phase == DispatchPhase::Bubble && (!l.button || *l.button == e.button) && propagate_)
        l.fn(e, *this, app_);
  if (mouse_down_event_ && mouse_down_event_->button == e.button) {
    ClickEvent click{*mouse_down_event_, e};
    // Reset so that a mouse-up listener stopping its own event does not cancel the click. An
    // element must be in both paths: pressing a button and releasing elsewhere on its card clicks
    // only the card.
    propagate_ = true;
    for (Node* n : path)
      if (!n->layout.key.empty() && mouse_down_keys_.count(n->layout.key))
        for (auto& l : n->interactivity().click)
          if (propagate_) l(click, *this, app_);
  }
  mouse_down_event_.reset();
}

void Window::dispatch_scroll(const ScrollWheelEvent& e) {
  update_hover(e.position);
  auto frame_root = frame_.root;
  propagate_ = true;
  for (Node* n : hit_path(e.position)) {
    for (auto& l : n->interactivity().scroll_wheel)
      if (propagate_) l(e, *this, app_);
    if (!propagate_) return;
    if (n->kind == Node::Kind::List) {
      // A list takes the vertical delta only and ends the dispatch, so outer scroll areas stay
      // still.
      n->list()->scroll_by(e.delta.y);
      invalidate_paint();
      return;
    }
    bool scrolls =
        n->style.overflow_y == Overflow::Scroll || n->style.overflow_x == Overflow::Scroll;
    // The offset is stored by key, which lets it outlast the frame. An element without a key has
    // nowhere to keep one, so the scroll passes on to its ancestors.
    if (scrolls && !n->layout.key.empty()) {
      Point& off = scroll_offsets_[n->layout.key];
      // Deltas add up: an offset of (0, -40) and a delta of (0, -30) give (0, -70). Scrolling
      // enabled on one axis is enough for both components to be added.
      off = off + e.delta;
      invalidate_paint();
      return;
    }
  }
}

}  // namespace kit
