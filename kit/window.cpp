/*
 * Connects a platform window to the App: platform callbacks come in through guards, change the
 * window's state and ask for a frame, which is drawn only while dirty_ is set. Focus is held
 * weakly, and its changes reach listeners later through an App effect that compares the old and
 * new focus paths. Those paths, the key contexts and the containment tests all climb the parent
 * links of frame_'s dispatch nodes. Deferred work and subscriptions hold a weak pointer to alive_,
 * so they can tell when the window is gone.
 */
#include "kit/window.hpp"

#include <algorithm>
#include <atomic>

namespace kit {

namespace {
// The atomic increment gives each handle its own id even if handles are created on several
// threads.
std::atomic<uint64_t> next_focus_id{1};
}

FocusHandle FocusHandle::create() {
  return from(std::make_shared<State>(State{next_focus_id++}));
}

void FocusHandle::focus(Window& window) const {
  window.focus(*this);
}
bool FocusHandle::is_focused(const Window& window) const {
  return valid() && window.is_focused(id());
}
bool FocusHandle::contains_focused(const Window& window) const {
  auto f = window.focused();
  return valid() && f && window.focus_contains(id(), f->id());
}
// The reverse of contains_focused: true when this handle is the focused one or lies below it.
bool FocusHandle::within_focused(const Window& window) const {
  auto f = window.focused();
  return valid() && f && window.focus_contains(f->id(), id());
}

Window::Window(App& app, WindowId id, WindowOptions options,
               std::unique_ptr<PlatformWindow> platform)
    : app_(app),
      id_(id),
      options_(std::move(options)),
      platform_(std::move(platform)),
      line_layouts_(app.text_system()) {
  std::weak_ptr<bool> alive = alive_;
  auto guard = [alive, this](auto fn) {
    return [alive, this, fn](auto&&... args) {
      // Once the window is removed or gone, the callback does nothing and returns a default value
      // of the handler's result type, or nothing for void.
      if (alive.expired() || removed_) return decltype(fn(args...))();
      return fn(args...);
    };
  };
  PlatformWindowCallbacks cb;
  cb.input = guard([this](const PlatformInput& in) { return handle_input(in); });
  cb.text_input = guard([this](std::string_view t) { handle_text_input(t); });
  cb.marked_text = guard([this](std::string_view t) { handle_marked_text(t); });
  cb.input_method = [alive, this]() -> PlatformInputMethod* {
    if (alive.expired() || removed_) return nullptr;
    return input_method();
  };
  // Written out because the guard's default for bool is false, which would refuse to close a
  // window that is already gone.
  cb.should_close = [alive, this] {
    if (alive.expired() || removed_) return true;
    return handle_close_request();
  };
  cb.closed = guard([this] { remove(); });
  cb.active_changed = guard([this](bool a) { handle_active_changed(a); });
  cb.hover_changed = guard([this](bool e, Point p, Modifiers m) { handle_hover_changed(e, p, m); });
  cb.resized = guard([this](Size) { refresh(); });
  cb.moved = [] {};
  cb.frame = guard([this] {
    if (dirty_) draw();
  });
  platform_->set_callbacks(std::move(cb));
  if (options_.transparent) platform_->set_background_transparent(true);
}

Window::~Window() {
  *alive_ = false;
  if (platform_) platform_->close();
}

void Window::show() {
  platform_->show();
}
void Window::hide() {
  platform_->hide();
}
void Window::start_window_move() {
  platform_->start_window_move();
}
void Window::titlebar_double_click() {
  platform_->titlebar_double_click();
}
void Window::activate() {
  if (options_.focusable) platform_->activate();
}

void Window::remove() {
  if (removed_) return;
  // Set before the platform window is closed, so a `closed` callback arriving during that call
  // finds the window removed and does not run the removal again.
  removed_ = true;
  pending_timer_.cancel();
  tooltip_timer_.cancel();
  platform_->close();
  app_.window_removed(id_);
}

bool Window::handle_close_request() {
  // Without a should_close_ handler the window closes. If the handler itself removed the window,
  // the remove() below returns at once.
  bool allow = true;
  if (should_close_) {
    App::UpdateScope scope(app_);
    allow = should_close_(*this, app_);
  }
  if (allow) {
    App::UpdateScope scope(app_);
    remove();
  }
  return allow;
}

void Window::handle_active_changed(bool active) {
  (void)active;
  App::UpdateScope scope(app_);
  // Observers run from an effect over this copy, so they may subscribe or unsubscribe meanwhile.
  // The check against the live list skips one that an earlier observer took out.
  auto observers = activation_observers_;
  app_.push_effect([this, observers, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    for (auto& o : observers) {
      bool present = std::any_of(activation_observers_.begin(), activation_observers_.end(),
                                 [&](auto& x) { return x.id == o.id; });
      if (present) o.fn(*this, app_);
    }
  });
  refresh();
}

void Window::handle_hover_changed(bool entered, Point position, Modifiers modifiers) {
  hovered_ = entered;
  modifiers_ = modifiers;
  // On leaving, mouse_ keeps the last position known inside the window.
  if (entered) mouse_ = position;
  App::UpdateScope scope(app_);
  if (entered) {
    // A copy, since a listener may add or remove listeners while the loop runs.
    auto list = enter_listeners_;
    MouseMoveEvent ev{position, std::nullopt, modifiers};
    for (auto& [id, fn] : list) fn(ev, *this, app_);
  } else {
    auto list = exit_listeners_;
    for (auto& l : list) l.fn(*this, app_);
    // No element stays hovered once the pointer is out; a repaint is enough to show that, without
    // marking the views for rendering.
    hovered_keys_.clear();
    invalidate_paint();
  }
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> fn) {
  // All listener lists draw from the same counter, so an id is never shared between them.
  uint64_t id = next_listener_id_++;
  activation_observers_.push_back({id, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    // The subscription may outlive the window, in which case there is no list left to erase from.
    if (!alive.expired())
      std::erase_if(activation_observers_, [id](auto& l) { return l.id == id; });
  });
}

Subscription Window::on_mouse_enter(std::function<void(const MouseMoveEvent&, Window&, App&)> fn) {
  uint64_t id = next_listener_id_++;
  enter_listeners_.emplace_back(id, std::move(fn));
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    if (!alive.expired()) std::erase_if(enter_listeners_, [id](auto& l) { return l.first == id; });
  });
}

Subscription Window::on_mouse_exit(std::function<void(Window&, App&)> fn) {
  uint64_t id = next_listener_id_++;
  exit_listeners_.push_back({id, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    if (!alive.expired()) std::erase_if(exit_listeners_, [id](auto& l) { return l.id == id; });
  });
}

Future<size_t> Window::prompt(PromptLevel level, std::string message, std::string detail,
                              std::vector<std::string> buttons) {
  // The callback holds the promise, which lets it outlive this call until the user answers. A
  // prompt closed without an answer abandons the promise instead of resolving it.
  auto promise = std::make_shared<Promise<size_t>>(app_.foreground());
  auto future = promise->future();
  platform_->prompt({level, std::move(message), std::move(detail), std::move(buttons)},
                    [promise](std::optional<size_t> answer) {
                      if (answer)
                        promise->resolve(*answer);
                      else
                        promise->abandon();
                    });
  return future;
}

void Window::refresh() {
  rerender_all_ = true;
  app_.count_rerender_all();
  // A frame already asked for will pick up rerender_all_ too, so repeated refreshes before it cost
  // one request.
  if (!dirty_) {
    dirty_ = true;
    platform_->request_frame();
  }
}

void Window::request_frame() {
  rerender_all_ = true;
  app_.count_rerender_all();
  dirty_ = true;
  // Unlike refresh(), asks the platform even when the window is already dirty.
  platform_->request_frame();
}

// Leaves rerender_all_ as it is, so a plain repaint does not force every view to render.
void Window::invalidate_paint() {
  if (!dirty_) {
    dirty_ = true;
    platform_->request_frame();
  }
}

void Window::notify_view(EntityId view) {
  // A view that is not in the current frame needs no redraw, and its notification is dropped.
  if (!frame_.shows(view)) return;
  notified_views_.insert(view);
  invalidate_paint();
}

// ---- focus

FocusId Window::focused_id() const {
  auto s = focused_.lock();
  return s ? FocusId{s->id} : FocusId{};
}

std::optional<FocusHandle> Window::focused() const {
  // focused_ does not own the state: when the last handle to it goes, nothing is focused any more.
  auto s = focused_.lock();
  if (!s) return std::nullopt;
  return FocusHandle::from(s);
}

void Window::focus(const FocusHandle& handle) {
  if (!handle.valid() || focused_id() == handle.id()) return;
  // The focus changes at once, while the listeners hear of it only when the scheduled effect runs.
  focused_ = handle.downgrade();
  schedule_focus_change();
  refresh();
}

void Window::blur() {
  if (focused_id() == FocusId{}) return;
  focused_.reset();
  schedule_focus_change();
  refresh();
}

bool Window::focus_contains(FocusId ancestor, FocusId descendant) const {
  // An id contains itself even when it has no node in the frame, but two empty ids do not match.
  if (ancestor == descendant) return ancestor != FocusId{};
  auto a = frame_.focus_nodes.find(ancestor);
  auto d = frame_.focus_nodes.find(descendant);
  if (a == frame_.focus_nodes.end() || d == frame_.focus_nodes.end()) return false;
  // Climbs from the descendant by parent index; a negative parent ends the walk.
  for (int i = d->second; i >= 0; i = frame_.dispatch[i].parent)
    if (i == a->second) return true;
  return false;
}

std::vector<FocusId> Window::focus_path() const {
  std::vector<FocusId> path;
  FocusId f = focused_id();
  if (f == FocusId{}) return path;
  auto it = frame_.focus_nodes.find(f);
  // A focused handle without a node in the frame still forms a path of its own, so its listeners
  // can fire.
  if (it == frame_.focus_nodes.end()) return {f};
  for (int i = it->second; i >= 0; i = frame_.dispatch[i].parent)
    if (auto& h = frame_.dispatch[i].node->interactivity().tracked_focus; h.valid())
      path.push_back(h.id());
  // Collected from the focused node upwards, then turned so the outermost comes first.
  std::reverse(path.begin(), path.end());
  return path;
}

void Window::schedule_focus_change() {
  // Several focus changes before the effect runs are delivered as one: going from A to B and back
  // to A fires nothing if the path ends up the same.
  if (focus_change_scheduled_) return;
  focus_change_scheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  app_.push_effect([this, alive] {
    if (alive.expired()) return;
    // Cleared before the listeners run, so a listener that moves the focus schedules another
    // round.
    focus_change_scheduled_ = false;
    auto now = focus_path();
    auto before = std::exchange(delivered_focus_path_, now);
    auto has = [](const std::vector<FocusId>& v, FocusId id) {
      return std::find(v.begin(), v.end(), id) != v.end();
    };
    auto listeners = focus_listeners_;
    for (auto& l : listeners) {
      // With the path going from {1, 2} to {1, 3}, the out listener of 2 and the in listener of 3
      // fire, while those of 1 stay quiet because it is in both paths.
      bool fire = l.in ? has(now, l.focus) && !has(before, l.focus)
                       : has(before, l.focus) && !has(now, l.focus);
      bool present = std::any_of(focus_listeners_.begin(), focus_listeners_.end(),
                                 [&](auto& x) { return x.id == l.id; });
      if (fire && present) l.fn(*this, app_);
    }
  });
}

Subscription Window::on_focus_in(const FocusHandle& handle, std::function<void(Window&, App&)> fn) {
  uint64_t id = next_listener_id_++;
  focus_listeners_.push_back({id, handle.id(), true, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    if (!alive.expired()) std::erase_if(focus_listeners_, [id](auto& l) { return l.id == id; });
  });
}

Subscription Window::on_focus_out(const FocusHandle& handle,
                                  std::function<void(Window&, App&)> fn) {
  uint64_t id = next_listener_id_++;
  focus_listeners_.push_back({id, handle.id(), false, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    if (!alive.expired()) std::erase_if(focus_listeners_, [id](auto& l) { return l.id == id; });
  });
}

std::vector<int> Window::dispatch_path() const {
  std::vector<int> path;
  if (frame_.dispatch.empty()) return path;
  // With no focused node in the frame, the path is taken from node 0, so keys still have somewhere
  // to go.
  int start = 0;
  auto it = frame_.focus_nodes.find(focused_id());
  if (it != frame_.focus_nodes.end()) start = it->second;
  for (int i = start; i >= 0; i = frame_.dispatch[i].parent) path.push_back(i);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<KeyContext> Window::context_stack() const {
  std::vector<KeyContext> stack;
  // Contexts come outermost first, following the path; nodes without a context or with an empty
  // one add nothing.
  for (int i : dispatch_path())
    if (frame_.dispatch[i].context && !frame_.dispatch[i].context->empty())
      stack.push_back(*frame_.dispatch[i].context);
  return stack;
}

void Window::defer(std::function<void(Window&, App&)> fn) {
  std::weak_ptr<bool> alive = alive_;
  app_.push_effect([this, alive, fn = std::move(fn)] {
    // Also skipped when the window was removed but not yet destroyed.
    if (!alive.expired() && !removed_) fn(*this, app_);
  });
}

bool Window::element_hovered(const Node& node) const {
  // Hover is remembered by layout key, so an element without a key never counts as hovered.
  return node.layout.painted && !node.layout.key.empty() &&
         hovered_keys_.count(node.layout.key) > 0;
}

std::optional<std::string> Window::keystroke_text_for(const Action& action) const {
  auto bindings = app_.keymap().bindings_for_action(action, context_stack());
  // If nothing is bound in the focused contexts, bindings that match with no context at all are
  // tried; the first one found supplies the text.
  if (bindings.empty()) bindings = app_.keymap().bindings_for_action(action, {});
  if (bindings.empty()) return std::nullopt;
  return keystrokes_text(bindings.front()->keystrokes());
}

}  // namespace kit
