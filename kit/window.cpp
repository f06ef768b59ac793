#include "kit/window.hpp"

#include <algorithm>
#include <atomic>

#include "kit/layout.hpp"
#include "kit/list.hpp"

namespace kit {

namespace {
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
bool FocusHandle::within_focused(const Window& window) const {
  auto f = window.focused();
  return valid() && f && window.focus_contains(f->id(), id());
}

Window::Window(App& app, WindowId id, WindowOptions options,
               std::unique_ptr<PlatformWindow> platform)
    : app_(app), id_(id), options_(std::move(options)), platform_(std::move(platform)) {
  std::weak_ptr<bool> alive = alive_;
  auto guard = [alive, this](auto fn) {
    return [alive, this, fn](auto&&... args) {
      if (alive.expired() || removed_) return decltype(fn(args...))();
      return fn(args...);
    };
  };
  PlatformWindowCallbacks cb;
  cb.input = guard([this](const PlatformInput& in) { return handle_input(in); });
  cb.text_input = guard([this](std::string_view t) { handle_text_input(t); });
  cb.marked_text = guard([this](std::string_view t) { handle_marked_text(t); });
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
void Window::activate() {
  if (options_.focusable) platform_->activate();
}

void Window::remove() {
  if (removed_) return;
  removed_ = true;
  pending_timer_.cancel();
  tooltip_timer_.cancel();
  platform_->close();
  app_.window_removed(id_);
}

bool Window::handle_close_request() {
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
  if (entered) mouse_ = position;
  App::UpdateScope scope(app_);
  if (entered) {
    auto list = enter_listeners_;
    MouseMoveEvent ev{position, std::nullopt, modifiers};
    for (auto& [id, fn] : list) fn(ev, *this, app_);
  } else {
    auto list = exit_listeners_;
    for (auto& l : list) l.fn(*this, app_);
    hovered_paths_.clear();
    hovered_top_.clear();
    refresh();
  }
}

Subscription Window::observe_activation(std::function<void(Window&, App&)> fn) {
  uint64_t id = next_listener_id_++;
  activation_observers_.push_back({id, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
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
  if (!dirty_) {
    dirty_ = true;
    platform_->request_frame();
  }
}

void Window::request_frame() {
  dirty_ = true;
  platform_->request_frame();
}

// ---- focus

FocusId Window::focused_id() const {
  auto s = focused_.lock();
  return s ? FocusId{s->id} : FocusId{};
}

std::optional<FocusHandle> Window::focused() const {
  auto s = focused_.lock();
  if (!s) return std::nullopt;
  return FocusHandle::from(s);
}

void Window::focus(const FocusHandle& handle) {
  if (!handle.valid() || focused_id() == handle.id()) return;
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
  if (ancestor == descendant) return ancestor != FocusId{};
  auto a = frame_.focus_nodes.find(ancestor);
  auto d = frame_.focus_nodes.find(descendant);
  if (a == frame_.focus_nodes.end() || d == frame_.focus_nodes.end()) return false;
  for (int i = d->second; i >= 0; i = frame_.dispatch[i].parent)
    if (i == a->second) return true;
  return false;
}

std::vector<FocusId> Window::focus_path() const {
  std::vector<FocusId> path;
  FocusId f = focused_id();
  if (f == FocusId{}) return path;
  auto it = frame_.focus_nodes.find(f);
  if (it == frame_.focus_nodes.end()) return {f};
  for (int i = it->second; i >= 0; i = frame_.dispatch[i].parent)
    if (auto& h = frame_.dispatch[i].node->tracked_focus; h.valid()) path.push_back(h.id());
  std::reverse(path.begin(), path.end());
  return path;
}

void Window::schedule_focus_change() {
  if (focus_change_scheduled_) return;
  focus_change_scheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  app_.push_effect([this, alive] {
    if (alive.expired()) return;
    focus_change_scheduled_ = false;
    auto now = focus_path();
    auto before = std::exchange(delivered_focus_path_, now);
    auto has = [](const std::vector<FocusId>& v, FocusId id) {
      return std::find(v.begin(), v.end(), id) != v.end();
    };
    auto listeners = focus_listeners_;
    for (auto& l : listeners) {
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
  int start = 0;
  auto it = frame_.focus_nodes.find(focused_id());
  if (it != frame_.focus_nodes.end()) start = it->second;
  for (int i = start; i >= 0; i = frame_.dispatch[i].parent) path.push_back(i);
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<KeyContext> Window::context_stack() const {
  std::vector<KeyContext> stack;
  for (int i : dispatch_path())
    if (frame_.dispatch[i].context && !frame_.dispatch[i].context->empty())
      stack.push_back(*frame_.dispatch[i].context);
  return stack;
}

void Window::defer(std::function<void(Window&, App&)> fn) {
  std::weak_ptr<bool> alive = alive_;
  app_.push_effect([this, alive, fn = std::move(fn)] {
    if (!alive.expired() && !removed_) fn(*this, app_);
  });
}

// ---- drawing

namespace {

ResolvedText inherit(const ResolvedText& parent, const TextStyle& t) {
  ResolvedText r = parent;
  if (t.font_size) r.font_size = *t.font_size;
  if (t.color) r.color = *t.color;
  if (t.role) r.role = *t.role;
  if (t.weight) r.weight = *t.weight;
  if (t.italic) r.italic = *t.italic;
  if (t.monospace) r.monospace = *t.monospace;
  if (t.wrap) r.wrap = *t.wrap;
  if (t.line_height) r.line_height = *t.line_height;
  return r;
}

}  // namespace

void Window::draw() {
  App& app = app_;
  App::UpdateScope scope(app);
  dirty_ = false;
  Frame frame;
  std::set<EntityId> views;
  std::function<void(Node&, Node*, const ResolvedText&)> prepare;
  prepare = [&](Node& n, Node* parent, const ResolvedText& text) {
    n.layout = Node::Layout{};
    n.layout.parent = parent;
    n.layout.text = inherit(text, n.style.text);
    if (n.kind == Node::Kind::View && n.view.valid()) {
      n.children.clear();
      views.insert(n.view.id());
      if (n.view.entity().slot()->value) n.children.push_back(n.view.render(*this, app).ptr());
    }
    for (auto& c : n.children) prepare(*c, &n, n.layout.text);
  };
  auto root = std::make_shared<Node>();
  root->kind = Node::Kind::View;
  root->view = root_;
  root->style.width = px(viewport_size().width);
  root->style.height = px(viewport_size().height);
  ResolvedText base;
  base.font_size = rem_size_;
  prepare(*root, nullptr, base);
  LayoutContext lcx{*this, app, app.text_system(), rem_size_, prepare};
  layout_node(*root, viewport_size().width, viewport_size().height, viewport_size().width,
              viewport_size().height, lcx);
  if (!root->children.empty()) {
    // The root view is as large as the window whatever its own size says.
    Node& top = *root->children.front();
    if (top.style.width.is_auto() && top.style.height.is_auto())
      layout_node(top, viewport_size().width, viewport_size().height, viewport_size().width,
                  viewport_size().height, lcx);
  }
  frame.root = root;
  frame.views = std::move(views);

  // Paint: window bounds, hitboxes, the dispatch tree and the scene.
  struct Deferred {
    Node* node;
    Point origin;
    int dispatch_parent;
    std::string path;
  };
  std::vector<Deferred> deferred;
  std::function<void(Node&, Point, Bounds, int, const std::string&, bool)> paint;
  paint = [&](Node& n, Point parent_origin, Bounds clip, int dparent, const std::string& path,
              bool allow_defer) {
    if (n.style.display_none) return;
    if (n.deferred && allow_defer) {
      deferred.push_back({&n, parent_origin, dparent, path});
      return;
    }
    Point origin = parent_origin + n.layout.position;
    if (n.window_anchor) {
      // Menus opened at a click stay inside the window.
      Size vs = viewport_size();
      origin = *n.window_anchor;
      origin.x = std::max(0.f, std::min(origin.x, vs.width - n.layout.size.width));
      origin.y = std::max(0.f, std::min(origin.y, vs.height - n.layout.size.height));
    }
    n.layout.bounds = {origin, n.layout.size};
    n.layout.clip = n.layout.bounds.intersect(clip);
    n.layout.path = path;
    n.layout.painted = true;
    n.layout.hovered = hovered_paths_.count(path) > 0;
    int me = dparent;
    bool dispatchable = n.key_context || n.tracked_focus.valid() || !n.actions.empty() ||
                        !n.key_down.empty() || !n.key_up.empty() || n.input_handler ||
                        frame.dispatch.empty();
    if (dispatchable) {
      me = static_cast<int>(frame.dispatch.size());
      frame.dispatch.push_back({&n, dparent, n.key_context});
      if (n.tracked_focus.valid()) frame.focus_nodes[n.tracked_focus.id()] = me;
    }
    if (!n.style.visible) return;
    frame.paint_order.push_back(&n);

    Style s = n.style;
    if (n.layout.hovered && n.hover_style) n.hover_style->apply(s);
    if (!n.group_hover.empty()) {
      for (Node* p = n.layout.parent; p; p = p->layout.parent)
        for (auto& [g, refinement] : n.group_hover)
          if (p->group == g && p->layout.hovered) refinement.apply(s);
    }
    if (auto& drag = app.active_drag(); drag && n.layout.hovered)
      for (auto& d : n.drag_over)
        if (d.type == drag->type) d.style.apply(s);
    if (s.background || s.border_widths != Edges<float>{} || s.shadow) {
      frame.scene.primitives.push_back(QuadPrimitive{n.layout.bounds, s.background, s.border_widths,
                                                     s.border_color, s.border_style,
                                                     s.corner_radius, s.shadow, s.opacity});
    }
    ResolvedText text = n.layout.text;
    if (s.text.color) text.color = *s.text.color;
    switch (n.kind) {
      case Node::Kind::Text: {
        float y = origin.y + s.padding.top.resolve(std::nullopt, rem_size_).value_or(0);
        float x = origin.x + s.padding.left.resolve(std::nullopt, rem_size_).value_or(0);
        for (auto& line : n.layout.text_layout.lines) {
          frame.scene.primitives.push_back(TextPrimitive{{x, y}, line.text, text, line.width});
          y += n.layout.text_layout.line_height;
        }
        break;
      }
      case Node::Kind::Image:
      case Node::Kind::Svg:
        frame.scene.primitives.push_back(ImagePrimitive{n.layout.bounds, n.source, s.corner_radius,
                                                        n.kind == Node::Kind::Svg, s.text.color});
        break;
      case Node::Kind::Custom:
        n.custom->paint(n.layout.bounds, text, frame.scene, *this, app);
        break;
      case Node::Kind::List:
        n.list->translate(origin);
        break;
      default:
        break;
    }
    bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
    Bounds child_clip = clip;
    Point child_origin = origin;
    if (clips) {
      child_clip = n.layout.clip;
      frame.scene.primitives.push_back(ClipPush{child_clip});
    }
    if (s.overflow_y == Overflow::Scroll || s.overflow_x == Overflow::Scroll) {
      Point& off = scroll_offsets_[path];
      float max_y = std::max(0.f, n.layout.content_size.height - n.layout.size.height);
      float max_x = std::max(0.f, n.layout.content_size.width - n.layout.size.width);
      off.y = std::clamp(off.y, 0.f, max_y);
      off.x = std::clamp(off.x, 0.f, max_x);
      child_origin = origin - off;
    }
    size_t ix = 0;
    // In-flow children first, absolute ones over them.
    for (int pass = 0; pass < 2; ++pass) {
      ix = 0;
      for (auto& c : n.children) {
        bool abs = c->style.position == Position::Absolute;
        if ((pass == 0) != abs) {
          std::string cpath = path + "/" + (c->id.empty() ? std::to_string(ix) : c->id);
          if (n.kind == Node::Kind::List) cpath = path + "/#" + std::to_string(ix);
          paint(*c, child_origin, child_clip, me, cpath, true);
        }
        ++ix;
      }
    }
    if (clips) frame.scene.primitives.push_back(ClipPop{});
  };
  Bounds window_clip{{0, 0}, viewport_size()};
  paint(*root, {0, 0}, window_clip, -1, "", true);
  for (size_t i = 0; i < deferred.size(); ++i) {
    auto d = deferred[i];
    paint(*d.node, d.origin, window_clip, d.dispatch_parent, d.path, false);
  }
  // The tooltip and the drag preview float over everything.
  auto overlay = [&](const AnyView& v, Point at, const std::string& name) {
    if (!v.valid() || !v.entity().slot()->value) return;
    auto wrapper = std::make_shared<Node>();
    wrapper->kind = Node::Kind::View;
    wrapper->view = v;
    prepare(*wrapper, frame.root.get(), base);
    layout_node(*wrapper, std::nullopt, std::nullopt, viewport_size().width, viewport_size().height,
                lcx);
    wrapper->layout.position = at;
    frame.root->children.push_back(wrapper);
    wrapper->layout.parent = frame.root.get();
    paint(*wrapper, {0, 0}, window_clip, 0, name, false);
  };
  // Overlays are painted but never hit: the pointer is always over the drag preview.
  size_t hittable = frame.paint_order.size();
  if (tooltip_) overlay(tooltip_->view, tooltip_->position, "/#tooltip");
  if (auto& drag = app.active_drag(); drag && drag->window == id_)
    overlay(drag->preview, drag->position, "/#drag");
  frame.paint_order.resize(hittable);
  frame_ = std::move(frame);
  ++frame_count_;
  platform_->present(frame_.scene);

  // The cursor of the innermost hovered element that sets one.
  CursorStyle cursor = CursorStyle::Arrow;
  for (Node* n : hit_path(mouse_))
    if (n->style.cursor) {
      cursor = *n->style.cursor;
      break;
    }
  platform_->set_cursor(cursor);

  auto callbacks = std::move(next_frame_);
  next_frame_.clear();
  for (auto& cb : callbacks) cb(*this, app);
  // Focus bookkeeping follows the new tree.
  if (focus_path() != delivered_focus_path_) schedule_focus_change();
}

bool Window::element_hovered(const Node& node) const {
  return node.layout.painted && hovered_paths_.count(node.layout.path) > 0;
}

std::optional<std::string> Window::keystroke_text_for(const Action& action) const {
  auto bindings = app_.keymap().bindings_for_action(action, context_stack());
  if (bindings.empty()) bindings = app_.keymap().bindings_for_action(action, {});
  if (bindings.empty()) return std::nullopt;
  return keystrokes_text(bindings.front()->keystrokes());
}

}  // namespace kit
