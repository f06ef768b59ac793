#pragma once
// A window: its root view, the element tree of its last frame, the focus, key sequences in
// progress, pointer state and prompts. Input from the platform is dispatched here.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/focus.hpp"
#include "kit/platform.hpp"

namespace kit {

struct Frame {
  std::shared_ptr<Node> root;
  // Views floating over the tree (tooltip, drag preview) and where they go.
  struct Overlay {
    std::shared_ptr<Node> node;
    Point position;
    std::string name;
  };
  std::vector<Overlay> overlays;
  Scene scene;
  // Every node the pointer can hit, in paint order (later is on top).
  std::vector<Node*> paint_order;
  // What paint draws, in order: prepaint decides it, paint turns it into the scene.
  struct PaintStep {
    enum class Kind { Draw, PushClip, PopClip };
    Kind kind;
    Node* node;
  };
  std::vector<PaintStep> steps;
  struct DispatchNode {
    Node* node;
    int parent;
    std::optional<KeyContext> context;
  };
  std::vector<DispatchNode> dispatch;
  std::map<FocusId, int> focus_nodes;
  std::vector<EntityId> views;  // sorted
  bool shows(EntityId view) const { return std::binary_search(views.begin(), views.end(), view); }
};

class Window {
 public:
  Window(App& app, WindowId id, WindowOptions options, std::unique_ptr<PlatformWindow> platform);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  App& app() { return app_; }
  WindowId id() const { return id_; }
  AnyWindowHandle handle() const { return AnyWindowHandle(id_); }
  const WindowOptions& options() const { return options_; }
  PlatformWindow& platform_window() { return *platform_; }

  void set_root(AnyView root) { root_ = std::move(root); }
  const AnyView& root() const { return root_; }

  // ---- lifecycle
  void show();
  void hide();
  void activate();
  void start_window_move();
  void titlebar_double_click();
  bool is_visible() const { return platform_->is_visible(); }
  bool is_active() const { return platform_->is_active(); }
  // Closes the window once the current update has ended.
  void remove();
  bool removed() const { return removed_; }
  Bounds bounds() const { return platform_->bounds(); }
  void set_bounds(Bounds b) { platform_->set_bounds(b); }
  Size viewport_size() const { return platform_->content_size(); }
  void set_title(const std::string& title) { platform_->set_title(title); }
  void set_background_transparent(bool t) { platform_->set_background_transparent(t); }
  // The view decides on a close request: returning false refuses it.
  void on_should_close(std::function<bool(Window&, App&)> fn) { should_close_ = std::move(fn); }
  Subscription observe_activation(std::function<void(Window&, App&)> fn);
  Subscription on_mouse_enter(std::function<void(const MouseMoveEvent&, Window&, App&)> fn);
  Subscription on_mouse_exit(std::function<void(Window&, App&)> fn);
  Future<size_t> prompt(PromptLevel level, std::string message, std::string detail,
                        std::vector<std::string> buttons);

  // ---- frames
  void refresh();        // the views changed: render every view again
  void request_frame();  // render and draw again at the next frame even without changes
  // The view's entity notified: only that view renders again, the others are reused.
  void notify_view(EntityId view);
  bool dirty() const { return dirty_; }
  void draw();
  const Frame& last_frame() const { return frame_; }
  float rem_size() const { return rem_size_; }
  void set_rem_size(float r) {
    rem_size_ = r;
    refresh();
  }
  size_t frame_count() const { return frame_count_; }
  void on_next_frame(std::function<void(Window&, App&)> fn) {
    next_frame_.push_back(std::move(fn));
  }

  // ---- focus
  FocusHandle focus_handle() { return FocusHandle::create(); }
  void focus(const FocusHandle& handle);
  void blur();
  std::optional<FocusHandle> focused() const;
  bool is_focused(FocusId id) const { return focused_id() == id; }
  // `ancestor`'s element contains `descendant`'s (or is it) in the last frame.
  bool focus_contains(FocusId ancestor, FocusId descendant) const;
  std::vector<FocusId> focus_path() const;
  Subscription on_focus_in(const FocusHandle& handle, std::function<void(Window&, App&)> fn);
  Subscription on_focus_out(const FocusHandle& handle, std::function<void(Window&, App&)> fn);
  std::vector<KeyContext> context_stack() const;

  // ---- actions and keys
  // Dispatched on the focus path after the current update has ended.
  void dispatch_action(std::unique_ptr<Action> action);
  template <typename A>
  void dispatch_action(A action) {
    dispatch_action(std::unique_ptr<Action>(std::make_unique<A>(std::move(action))));
  }
  // The keystrokes bound to the action in the focused context, as text ("cmd-shift-w").
  std::optional<std::string> keystroke_text_for(const Action& action) const;
  const std::vector<Keystroke>& pending_keystrokes() const { return pending_; }
  void defer(std::function<void(Window&, App&)> fn);
  // Called by listeners to stop the event going further along its path.
  void stop_propagation() { propagate_ = false; }
  // Called by an action listener to let the action go on to the next listener.
  void propagate() { propagate_ = true; }
  bool propagating() const { return propagate_; }

  // ---- pointer
  Point mouse_position() const { return mouse_; }
  Modifiers modifiers() const { return modifiers_; }
  bool is_hovered() const { return hovered_; }
  // Whether an element path of the last frame lies under the pointer.
  bool element_hovered(const Node& node) const;

  // ---- platform input
  bool handle_input(const PlatformInput& input);
  void handle_text_input(std::string_view text);
  void handle_marked_text(std::string_view text);
  // Where the focused text input's cursor is, so the input method can place its window.
  std::optional<Bounds> input_cursor_bounds();
  // The focused text component's input-method protocol; null when none has the focus.
  PlatformInputMethod* input_method();
  bool handle_close_request();
  void handle_active_changed(bool active);
  void handle_hover_changed(bool entered, Point position, Modifiers modifiers);

  // Per-element state that lives across frames (scroll offsets), keyed by the element's
  // view and explicit id; state no frame used is dropped after that frame.
  Point& scroll_offset(const std::string& key) { return scroll_offsets_[key]; }
  size_t element_state_count() const { return scroll_offsets_.size(); }
  // How many views the last frame rendered (the others were reused from the frame before).
  size_t views_rendered() const { return views_rendered_; }
  // Shaped lines for this frame, reused from the last one when unchanged (text components
  // lay their lines out through it).
  LineLayoutCache& line_layouts() { return line_layouts_; }

 private:
  friend class App;
  struct Listener0 {
    uint64_t id;
    std::function<void(Window&, App&)> fn;
  };
  struct FocusListener {
    uint64_t id;
    FocusId focus;
    bool in;
    std::function<void(Window&, App&)> fn;
  };

  FocusId focused_id() const;
  std::vector<int> dispatch_path() const;
  bool dispatch_keystroke(const Keystroke& ks);
  bool dispatch_action_on_path(const Action& action);
  bool dispatch_key_listeners(const KeyDownEvent& ev);
  void flush_pending_keys(bool timed_out);
  void deliver_text(std::string_view text);
  InputHandler* focused_input_handler() const;
  bool composing();
  class InputMethod;
  std::unique_ptr<PlatformInputMethod> input_method_;
  void schedule_focus_change();
  std::vector<Node*> hit_path(Point p) const;
  void dispatch_mouse_down(const MouseDownEvent& e);
  void dispatch_mouse_up(const MouseUpEvent& e);
  void dispatch_mouse_move(const MouseMoveEvent& e);
  void dispatch_scroll(const ScrollWheelEvent& e);
  void update_hover(Point p);
  void finish_close();
  // Layout and paint change without any view rendering again (hover, scrolling).
  void invalidate_paint();

  // The frame pipeline (window_frame.cpp).
  struct RenderPass;
  void render_phase(Frame& frame);
  bool expand(Node& node, Node* parent, const ResolvedText& text, bool retained);
  // A list item of the last frame taken as it stands (see LayoutContext::keep).
  bool keep_list_item(Node& node, Node* parent, const ResolvedText& text,
                      const std::vector<Node*>& views);
  std::shared_ptr<Node> overlay_node(const AnyView& view);
  void layout_phase(Frame& frame);
  void prepaint_phase(Frame& frame);
  struct Prepaint;
  void prepaint_node(Node& n, Point parent_origin, Bounds clip, int dparent,
                     const std::string& base, const std::string& implicit_id, Prepaint& pp,
                     bool allow_defer);
  void prepaint_children(Node& n, Point child_origin, Bounds child_clip, int me,
                         const std::string& child_base, Prepaint& pp);
  void paint_phase(Frame& frame);
  void paint_node(Node& n, Scene& scene);
  void finish_frame(Frame frame);

  App& app_;
  WindowId id_;
  WindowOptions options_;
  std::unique_ptr<PlatformWindow> platform_;
  AnyView root_;
  Frame frame_;
  bool dirty_ = true;
  bool removed_ = false;
  bool propagate_ = true;
  float rem_size_ = 16;
  size_t frame_count_ = 0;
  std::vector<std::function<void(Window&, App&)>> next_frame_;

  std::weak_ptr<FocusHandle::State> focused_;
  std::vector<FocusId> delivered_focus_path_;
  bool focus_change_scheduled_ = false;
  std::vector<FocusListener> focus_listeners_;

  std::vector<Keystroke> pending_;
  Task pending_timer_;

  Point mouse_;
  Modifiers modifiers_;
  bool hovered_ = false;
  std::set<std::string> hovered_keys_;
  struct PendingDrag {
    DragSource source;
    Point start;
  };
  std::optional<PendingDrag> pending_drag_;
  std::set<std::string> mouse_down_keys_;
  std::optional<MouseDownEvent> mouse_down_event_;
  struct Tooltip {
    std::string key;
    AnyView view;
    Point position;
  };
  std::optional<Tooltip> tooltip_;
  Task tooltip_timer_;
  std::string tooltip_candidate_;

  std::function<bool(Window&, App&)> should_close_;
  uint64_t next_listener_id_ = 1;
  std::vector<Listener0> activation_observers_;
  std::vector<std::pair<uint64_t, std::function<void(const MouseMoveEvent&, Window&, App&)>>>
      enter_listeners_;
  std::vector<Listener0> exit_listeners_;
  std::map<std::string, Point> scroll_offsets_;
  // View caching: the element each view rendered last, and what invalidates it.
  struct CachedView {
    size_t frame = 0;  // the last frame that showed it
    std::shared_ptr<Node> element;
    std::vector<EntityId> contains;  // views inside it, at any depth
    bool has_list = false;           // lists build their items in every layout
  };
  std::unordered_map<EntityId, CachedView> view_cache_;
  std::set<EntityId> notified_views_;
  bool rerender_all_ = true;
  size_t views_rendered_ = 0;
  RenderPass* pass_ = nullptr;  // set while a frame renders
  LineLayoutCache line_layouts_;
  std::weak_ptr<bool> alive_token() const { return alive_; }
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A handle whose window has closed.
inline Error window_not_found() {
  return fail(ErrorKind::not_found, "window not found");
}
// A typed handle to a window whose root is a view of another type.
inline Error other_root_view() {
  return fail(ErrorKind::invalid, "window has another root view");
}

template <typename F>
auto AnyWindowHandle::update(App& app, F&& fn) const {
  using R = decltype(fn(std::declval<Window&>(), std::declval<App&>()));
  Window* w = app.window(id_);
  if constexpr (std::is_void_v<R>) {
    if (!w) return Result<void>(window_not_found());
    App::UpdateScope scope(app);
    fn(*w, app);
    return Result<void>();
  } else {
    if (!w) return Result<R>(window_not_found());
    App::UpdateScope scope(app);
    return Result<R>(fn(*w, app));
  }
}

template <typename V>
Result<Entity<V>> WindowHandle<V>::root(App& app) const {
  Window* w = app.window(id());
  if (!w) return window_not_found();
  if (w->root().entity().type() != std::type_index(typeid(V))) return other_root_view();
  return Entity<V>(w->root().entity().slot());
}

template <typename V>
template <typename F>
auto WindowHandle<V>::update_root(App& app, F&& fn) const {
  using R = decltype(fn(std::declval<V&>(), std::declval<Window&>(), std::declval<Context<V>&>()));
  Window* w = app.window(id());
  if (w && w->root().entity().type() != std::type_index(typeid(V)))
    return Result<std::conditional_t<std::is_void_v<R>, void, R>>(other_root_view());
  return AnyWindowHandle::update(app, [&](Window& w, App& a) {
    Entity<V> e(w.root().entity().slot());
    return a.update(e, [&](V& v, Context<V>& cx) { return fn(v, w, cx); });
  });
}

template <typename V, typename F>
Result<WindowHandle<V>> App::open_window(WindowOptions options, F&& build_root) {
  WindowId id = next_window_id_++;
  auto pw = platform_.open_window(id, options);
  if (!pw) return fail("the platform could not open a window");
  auto window = std::make_unique<Window>(*this, id, options, std::move(pw));
  Window* w = window.get();
  windows_[id] = std::move(window);
  UpdateScope scope(*this);
  Entity<V> root = build_root(*w, *this);
  w->set_root(AnyView::from(root));
  if (options.show) {
    w->show();
    if (options.activate_on_show && options.focusable) w->activate();
  }
  return WindowHandle<V>(id);
}

}  // namespace kit
