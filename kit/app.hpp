#pragma once
// The application: owner of every entity, the globals, the windows, the key map and the
// executors. State changes go through `update`; their effects (notifications, events,
// observers, deferred calls, actions dispatched from code) run when the outermost update ends.
// Everything here is main-thread only (checked in debug builds); other threads reach the App
// through `main_thread_poster` and the pool through `spawn_background`.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kit/action.hpp"
#include "kit/element.hpp"
#include "kit/entity.hpp"
#include "kit/executor.hpp"
#include "kit/keymap.hpp"
#include "kit/platform.hpp"
#include "kit/result.hpp"
#include "kit/subscription.hpp"
#include "kit/view.hpp"

namespace kit {

class App;
class Window;
template <typename T>
class Context;

std::string demangle(const char* name);

// The event a dismissable view (menu, popover, picker) emits to ask its owner to close it.
struct DismissEvent {};

// Whether a value carries entity handles, which must not reach another thread.
template <typename T>
struct holds_entity
    : std::bool_constant<std::is_base_of_v<AnyEntity, T> || std::is_base_of_v<AnyWeakEntity, T> ||
                         std::is_same_v<T, AnyView>> {};
template <typename T>
struct holds_entity<std::optional<T>> : holds_entity<T> {};
template <typename T, typename A>
struct holds_entity<std::vector<T, A>> : holds_entity<T> {};
template <typename T>
struct holds_entity<std::shared_ptr<T>> : holds_entity<std::remove_const_t<T>> {};
template <typename A, typename B>
struct holds_entity<std::pair<A, B>> : std::disjunction<holds_entity<A>, holds_entity<B>> {};
template <typename... T>
struct holds_entity<std::tuple<T...>> : std::disjunction<holds_entity<T>...> {};
template <typename T>
inline constexpr bool holds_entity_v = holds_entity<std::remove_cvref_t<T>>::value;
// What may cross to the pool: work that captures nothing, data without entity handles.
template <typename W>
concept stateless_work = std::is_empty_v<W> && std::is_default_constructible_v<W>;
template <typename T>
concept entity_free = !holds_entity_v<T>;
template <typename Work, typename In>
concept background_work =
    stateless_work<Work> && entity_free<In> && entity_free<std::invoke_result_t<Work, In&&>>;

class AnyWindowHandle {
 public:
  AnyWindowHandle() = default;
  explicit AnyWindowHandle(WindowId id) : id_(id) {}
  WindowId id() const { return id_; }
  bool operator==(const AnyWindowHandle&) const = default;
  // Runs `fn` on the window; fails with "window not found" once the window is gone.
  template <typename F>
  auto update(App& app, F&& fn) const;

 private:
  WindowId id_ = 0;
};

template <typename V>
class WindowHandle : public AnyWindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(WindowId id) : AnyWindowHandle(id) {}
  // Runs `fn(V&, Window&, Context<V>&)` on the window's root view.
  template <typename F>
  auto update_root(App& app, F&& fn) const;
  Result<Entity<V>> root(App& app) const;
};

class App {
 public:
  explicit App(Platform& platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Platform& platform() { return platform_; }
  ForegroundExecutor& foreground() { return foreground_; }
  // The background pool itself, for work that touches no entity and whose caller waits for it
  // (a page's trees read side by side); results for the main thread go through
  // spawn_background; its prompt lane takes reads that must not queue behind the pool's long
  // jobs. It is stopped (the jobs queued on both lanes run first) before the globals are
  // released.
  BackgroundExecutor& background_pool() { return *background_; }
  Clock& clock() { return platform_.clock(); }
  Instant now() { return clock().now(); }
  TextSystem& text_system() { return platform_.text_system(); }

  // ---- entities
  template <typename T, typename F>
  Entity<T> new_entity(F&& build);
  template <typename T, typename F>
  auto update(const Entity<T>& entity, F&& fn)
      -> decltype(fn(std::declval<T&>(), std::declval<Context<T>&>()));
  template <typename T, typename F>
  auto read(const Entity<T>& entity, F&& fn)
      -> decltype(fn(std::declval<const T&>(), std::declval<App&>()));
  template <typename T>
  const T& read(const Entity<T>& entity);
  // A released entity makes these do nothing and report false.
  template <typename T, typename F>
  bool update_weak(const WeakEntity<T>& weak, F&& fn);

  void notify(EntityId id);
  // How many times any entity was notified or a window asked to render every view again: an
  // equal count means no view asked to be drawn again in between.
  uint64_t notify_calls() const { return notify_calls_; }
  void count_rerender_all() { ++notify_calls_; }
  template <typename E>
  void emit(EntityId emitter, E event);
  template <typename E>
  Subscription subscribe(const AnyEntity& emitter, std::function<void(const E&, App&)> fn);
  Subscription observe(const AnyEntity& entity, std::function<void(App&)> fn);
  Subscription observe_release(const AnyEntity& entity, std::function<void(App&)> fn);
  size_t entity_count() const { return live_entities_; }

  // ---- effects
  // Every entry point into the App (platform input, tasks, timers, window updates) runs in one
  // of these. Effects flush when the outermost scope ends; a scope left by an exception only
  // closes, and what it queued flushes at the next entry point or tick.
  class [[nodiscard]] UpdateScope {
   public:
    explicit UpdateScope(App& app);
    ~UpdateScope() noexcept(false);
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

   private:
    App& app_;
    int exceptions_;
  };
  // Runs `fn` once the current update has ended (at once when none is running).
  void defer(std::function<void(App&)> fn);
  bool in_update() const { return update_depth_ > 0; }
  // Debug builds abort when the App is used off the thread that made it.
  void check_main_thread() const;

  // ---- globals, keyed by type
  template <typename T>
  void set_global(T value);
  template <typename T>
  T& global();  // aborts naming the type when missing
  template <typename T>
  T* try_global();
  template <typename T>
  bool has_global() const {
    check_main_thread();
    return globals_.count(typeid(T)) > 0;
  }
  template <typename T>
  void remove_global() {
    check_main_thread();
    globals_.erase(typeid(T));
  }

  // ---- tasks
  Task spawn(std::function<void(App&)> fn);
  Task timer(Duration delay, std::function<void(App&)> fn);
  // `work(input)` runs on the pool; `done(result, app)` runs on the main thread unless the
  // task was dropped. The work sees its input only: it cannot capture, and the input may hold
  // no entity handles. `done` may hold anything and is destroyed on the main thread. An
  // exception thrown by the work is rethrown on the main thread.
  template <typename In, background_work<In> Work, typename Done>
  Task spawn_background(In input, Work work, Done done);
  template <stateless_work Work, typename Done>
  Task spawn_background(Work, Done done) {
    return spawn_background(
        std::tuple<>(), [](std::tuple<>) { return Work{}(); }, std::move(done));
  }
  // A thread-safe way to run code on the main thread; harmless after the App is gone.
  std::function<void(std::function<void(App&)>)> main_thread_poster();

  // ---- actions and keys
  ActionRegistry& actions() { return actions_; }
  Keymap& keymap() { return keymap_; }
  void bind_keys(std::vector<KeyBinding> batch) { keymap_.add_bindings(std::move(batch)); }
  // Application-wide handlers run when an action bubbles out of a window or is dispatched
  // to the application.
  template <typename A>
  void on_action(std::function<void(const A&, App&)> fn) {
    global_actions_.push_back({typeid(A), [fn = std::move(fn)](const Action& a, App& app) {
                                 fn(static_cast<const A&>(a), app);
                               }});
  }
  bool dispatch_global_action(const Action& action);
  // Dispatches to the active window's focus path (or the application) after the update.
  void dispatch_action(std::unique_ptr<Action> action);

  // ---- windows
  template <typename V, typename F>
  Result<WindowHandle<V>> open_window(WindowOptions options, F&& build_root);
  Window* window(WindowId id);
  std::vector<AnyWindowHandle> windows() const;
  std::optional<AnyWindowHandle> active_window() const;
  Subscription on_window_closed(std::function<void(AnyWindowHandle, App&)> fn);
  std::vector<Display> displays() const { return platform_.displays(); }
  std::optional<Display> primary_display() const;
  std::optional<Display> display_under(Point p) const;
  Point pointer_position() const { return platform_.pointer_position(); }

  // ---- drag state, shared by every window
  struct ActiveDrag {
    std::type_index type = typeid(void);
    std::shared_ptr<const void> payload;
    AnyView preview;
    Point position;
    WindowId window = 0;
  };
  const std::optional<ActiveDrag>& active_drag() const { return drag_; }
  template <typename T>
  const T* active_drag_payload() const {
    if (!drag_ || drag_->type != typeid(T)) return nullptr;
    return static_cast<const T*>(drag_->payload.get());
  }
  bool has_active_drag() const { return drag_.has_value(); }
  void set_active_drag(std::optional<ActiveDrag> drag) { drag_ = std::move(drag); }

  // ---- platform services
  void set_menus(std::vector<PlatformMenu> menus);
  void on_reopen(std::function<void(App&)> fn);
  // Ends `run` and asks the platform to quit.
  void quit();
  std::optional<std::string> read_clipboard_text() const { return platform_.read_clipboard_text(); }
  void write_clipboard_text(const std::string& t) { platform_.write_clipboard_text(t); }
  // Image bytes with their MIME type.
  std::optional<std::pair<std::string, std::string>> read_clipboard_image() const {
    return platform_.read_clipboard_image();
  }
  void write_clipboard_image(const std::string& mime, const std::string& bytes) {
    platform_.write_clipboard_image(mime, bytes);
  }
  void open_url(const std::string& url) { platform_.open_url(url); }

  // ---- main loop
  // One turn of the platform's event loop: flushes effects, runs the foreground work and the
  // timers that were ready when the turn began, flushes again. Work those queue waits for the
  // next turn, so input between turns is never starved. Returns whether anything ran.
  bool tick();
  // When the event loop should tick without input: now while work is ready, else at the next
  // timer (none: only posted work or input wakes it; the executor's waker tells of posts).
  std::optional<Instant> next_tick();
  // The loop for a platform without one of its own: ticks, draws dirty windows and sleeps
  // until work is posted or a timer falls due, until `quit`.
  void run();

  // ---- frames
  // Draws every window whose views were notified since its last frame.
  void draw_dirty_windows();
  // Tests: ticks until nothing is left to run, waiting for background jobs.
  void run_until_parked();

  // Internal: entity release, called when the last strong handle goes away.
  void release_slot(EntitySlot& slot);
  void window_removed(WindowId id);

 private:
  friend class Window;
  template <typename V>
  friend class WindowHandle;
  friend class AnyWindowHandle;

  void begin_update() { ++update_depth_; }
  void end_update();
  void push_effect(std::function<void()> fn);
  void flush_effects();
  [[noreturn]] static void used_off_main_thread();
  void release_pending();
  void destroy_slot(EntitySlot& slot);
  [[noreturn]] void reentrant_update(const EntitySlot& slot);

  Platform& platform_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  bool running_ = false;
  ForegroundExecutor foreground_;
  std::unique_ptr<BackgroundExecutor> background_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  EntityId next_entity_id_ = 1;
  std::unordered_map<EntityId, std::shared_ptr<EntitySlot>> slots_;
  size_t live_entities_ = 0;
  std::vector<std::shared_ptr<EntitySlot>> pending_release_;

  struct Subscriber {
    uint64_t id;
    std::type_index type;
    std::function<void(const void*, App&)> fn;
  };
  struct Observer {
    uint64_t id;
    std::function<void(App&)> fn;
  };
  uint64_t next_sub_id_ = 1;
  std::unordered_map<EntityId, std::vector<Subscriber>> subscribers_;
  std::unordered_map<EntityId, std::vector<Observer>> observers_;
  std::unordered_map<EntityId, std::vector<Observer>> release_observers_;
  std::vector<std::pair<uint64_t, std::function<void(AnyWindowHandle, App&)>>> window_closed_;

  int update_depth_ = 0;
  bool flushing_ = false;
  std::deque<std::function<void()>> effects_;
  // Entities notified whose observers have not run yet: more notifications join that one.
  std::unordered_set<EntityId> notify_pending_;
  uint64_t notify_calls_ = 0;

  std::map<std::type_index, std::shared_ptr<void>> globals_;
  ActionRegistry actions_;
  Keymap keymap_;
  struct GlobalAction {
    std::type_index type;
    std::function<void(const Action&, App&)> fn;
  };
  std::vector<GlobalAction> global_actions_;

  WindowId next_window_id_ = 1;
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<Window>> closed_windows_;
  std::optional<ActiveDrag> drag_;
  std::function<void(App&)> reopen_;
};

inline void App::check_main_thread() const {
#ifndef NDEBUG
  if (std::this_thread::get_id() != main_thread_) used_off_main_thread();
#endif
}

// The context an entity's update runs in.
template <typename T>
class Context {
 public:
  Context(App& app, std::shared_ptr<EntitySlot> slot) : app_(app), slot_(std::move(slot)) {}
  App& app() { return app_; }
  EntityId entity_id() const { return slot_->id; }
  Entity<T> entity() const { return Entity<T>(slot_); }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(slot_); }

  // Re-render the views showing this entity and run its observers.
  void notify() { app_.notify(slot_->id); }
  template <typename E>
  void emit(E event) {
    app_.emit<E>(slot_->id, std::move(event));
  }
  // Handlers that hold this entity weakly: nothing happens once it is released.
  template <typename E, typename U>
  Subscription subscribe(
      const Entity<U>& emitter,
      std::type_identity_t<std::function<void(T&, const Entity<U>&, const E&, Context<T>&)>> fn) {
    auto weak = weak_entity();
    auto weak_emitter = emitter.downgrade();
    return app_.subscribe<E>(
        emitter, [weak, weak_emitter, fn = std::move(fn)](const E& e, App& app) {
          auto em = weak_emitter.upgrade();
          if (!em) return;
          app.update_weak(weak, [&](T& self, Context<T>& cx) { fn(self, *em, e, cx); });
        });
  }
  template <typename U>
  Subscription observe(const Entity<U>& entity,
                       std::type_identity_t<std::function<void(T&, Context<T>&)>> fn) {
    auto weak = weak_entity();
    return app_.observe(entity, [weak, fn = std::move(fn)](App& app) {
      app.update_weak(weak, [&](T& self, Context<T>& cx) { fn(self, cx); });
    });
  }
  // Runs with the state just before it is destroyed.
  void on_release(std::function<void(T&, App&)> fn) {
    auto slot = slot_;
    app_.observe_release(AnyEntity(slot_),
                         [slot, fn = std::move(fn)](App& app) {
                           if (slot->value) fn(*static_cast<T*>(slot->value), app);
                         })
        .detach();
  }
  // A listener for elements: runs `fn` on this entity while it exists.
  template <typename E>
  Listener<E> listener(std::function<void(T&, const E&, Window&, Context<T>&)> fn) {
    auto weak = weak_entity();
    return [weak, fn = std::move(fn)](const E& e, Window& w, App& app) {
      app.update_weak(weak, [&](T& self, Context<T>& cx) { fn(self, e, w, cx); });
    };
  }
  // The event type comes from the method: `el.on_action(cx.listener(&Panel::copy))`.
  template <typename E>
  Listener<E> listener(void (T::*method)(const E&, Window&, Context<T>&)) {
    return listener<E>(
        [method](T& self, const E& e, Window& w, Context<T>& cx) { (self.*method)(e, w, cx); });
  }
  // Bubble listeners for several actions at once, one method each:
  // `cx.on_actions(el, &Panel::copy, &Panel::paste)`.
  template <typename... A>
  void on_actions(Element& element, void (T::*... methods)(const A&, Window&, Context<T>&)) {
    (element.on_action(listener(methods)), ...);
  }
  // One handler for several actions: `cx.on_actions<Cut, Copy>(el, [](Panel&, const auto& a,
  // Window&, Context<Panel>&) {...})`.
  template <typename A, typename... More, typename F>
  void on_actions(Element& element, F fn) {
    element.on_action(listener<A>(fn));
    (element.on_action(listener<More>(fn)), ...);
  }
  Task spawn(std::function<void(WeakEntity<T>, App&)> fn) {
    auto weak = weak_entity();
    return app_.spawn([weak, fn = std::move(fn)](App& app) { fn(weak, app); });
  }
  // Runs `work(input)` on the pool (see App::spawn_background), then `done(self, result, cx)`
  // on the main thread while this entity exists.
  template <typename In, background_work<In> Work, typename Done>
  Task spawn_background(In input, Work work, Done done) {
    using R = std::invoke_result_t<Work, In&&>;
    return app_.spawn_background(
        std::move(input), work, [weak = weak_entity(), done = std::move(done)](R r, App& app) {
          app.update_weak(weak, [&](T& self, Context<T>& cx) { done(self, std::move(r), cx); });
        });
  }
  template <stateless_work Work, typename Done>
  Task spawn_background(Work, Done done) {
    return spawn_background(
        std::tuple<>(), [](std::tuple<>) { return Work{}(); }, std::move(done));
  }
  Task timer(Duration delay, std::function<void(T&, Context<T>&)> fn) {
    auto weak = weak_entity();
    return app_.timer(delay, [weak, fn = std::move(fn)](App& app) {
      app.update_weak(weak, [&](T& self, Context<T>& cx) { fn(self, cx); });
    });
  }
  void defer(std::function<void(T&, Context<T>&)> fn) {
    auto weak = weak_entity();
    app_.defer([weak, fn = std::move(fn)](App& app) {
      app.update_weak(weak, [&](T& self, Context<T>& cx) { fn(self, cx); });
    });
  }

 private:
  App& app_;
  std::shared_ptr<EntitySlot> slot_;
};

// ---- template implementations

template <typename T, typename F>
Entity<T> App::new_entity(F&& build) {
  check_main_thread();
  auto slot = std::make_shared<EntitySlot>();
  slot->id = next_entity_id_++;
  slot->type = typeid(T);
  slot->app = this;
  slot->destroy = [](void* p) { delete static_cast<T*>(p); };
  slots_[slot->id] = slot;
  Entity<T> handle(slot);
  UpdateScope scope(*this);
  {
    slot->leased = true;
    struct Lease {
      EntitySlot& slot;
      ~Lease() { slot.leased = false; }
    } lease{*slot};
    Context<T> cx(*this, slot);
    slot->value = new T(build(cx));
  }
  ++live_entities_;
  return handle;
}

template <typename T, typename F>
auto App::update(const Entity<T>& entity, F&& fn)
    -> decltype(fn(std::declval<T&>(), std::declval<Context<T>&>())) {
  check_main_thread();
  auto& slot = *entity.slot();
  if (slot.leased) reentrant_update(slot);
  UpdateScope scope(*this);
  // Released before the scope ends, so effects may update this entity.
  struct Lease {
    EntitySlot& slot;
    ~Lease() { slot.leased = false; }
  } lease{slot};
  slot.leased = true;
  Context<T> cx(*this, entity.slot());
  return fn(*static_cast<T*>(slot.value), cx);
}

template <typename T, typename F>
auto App::read(const Entity<T>& entity, F&& fn)
    -> decltype(fn(std::declval<const T&>(), std::declval<App&>())) {
  check_main_thread();
  auto& slot = *entity.slot();
  if (slot.leased) reentrant_update(slot);
  return fn(*static_cast<const T*>(slot.value), *this);
}

template <typename T>
const T& App::read(const Entity<T>& entity) {
  check_main_thread();
  auto& slot = *entity.slot();
  if (slot.leased) reentrant_update(slot);
  return *static_cast<const T*>(slot.value);
}

template <typename T, typename F>
bool App::update_weak(const WeakEntity<T>& weak, F&& fn) {
  auto strong = weak.upgrade();
  if (!strong) return false;
  update(*strong, std::forward<F>(fn));
  return true;
}

template <typename E>
void App::emit(EntityId emitter, E event) {
  check_main_thread();
  auto ev = std::make_shared<E>(std::move(event));
  push_effect([this, emitter, ev] {
    auto it = subscribers_.find(emitter);
    if (it == subscribers_.end()) return;
    auto snapshot = it->second;
    for (auto& s : snapshot) {
      if (s.type != std::type_index(typeid(E))) continue;
      // Skip subscribers removed by an earlier one.
      auto now = subscribers_.find(emitter);
      if (now == subscribers_.end()) return;
      bool present = false;
      for (auto& x : now->second) present |= x.id == s.id;
      if (present) s.fn(ev.get(), *this);
    }
  });
}

template <typename E>
Subscription App::subscribe(const AnyEntity& emitter, std::function<void(const E&, App&)> fn) {
  check_main_thread();
  uint64_t id = next_sub_id_++;
  EntityId eid = emitter.id();
  subscribers_[eid].push_back({id, typeid(E), [fn = std::move(fn)](const void* e, App& app) {
                                 fn(*static_cast<const E*>(e), app);
                               }});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, eid, id] {
    if (alive.expired()) return;
    check_main_thread();
    auto it = subscribers_.find(eid);
    if (it == subscribers_.end()) return;
    std::erase_if(it->second, [id](const Subscriber& s) { return s.id == id; });
  });
}

template <typename T>
void App::set_global(T value) {
  check_main_thread();
  globals_[typeid(T)] = std::make_shared<T>(std::move(value));
}

template <typename T>
T& App::global() {
  check_main_thread();
  auto it = globals_.find(typeid(T));
  if (it == globals_.end()) {
    std::fprintf(stderr, "kit: no global of type %s\n", demangle(typeid(T).name()).c_str());
    std::abort();
  }
  return *static_cast<T*>(it->second.get());
}

template <typename T>
T* App::try_global() {
  check_main_thread();
  auto it = globals_.find(typeid(T));
  return it == globals_.end() ? nullptr : static_cast<T*>(it->second.get());
}

template <typename In, background_work<In> Work, typename Done>
Task App::spawn_background(In input, Work work, Done done) {
  using R = std::invoke_result_t<Work, In&&>;
  check_main_thread();
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
  };
  auto state = std::make_shared<TaskState>();
  auto finish = std::make_shared<Done>(std::move(done));
  std::weak_ptr<bool> alive = alive_;
  ForegroundExecutor* fg = &foreground_;
  background_->run([this, alive, fg, state, input = std::move(input), work, finish]() mutable {
    auto outcome = std::make_shared<Outcome>();
    if (!state->cancelled) {
      try {
        outcome->value.emplace(work(std::move(input)));
      } catch (...) {
        outcome->error = std::current_exception();
      }
    }
    // `done` may hold entities: its last reference goes back with the result.
    fg->post([this, alive, state, outcome, finish = std::move(finish)] {
      if (state->cancelled || alive.expired()) return;
      if (outcome->error) std::rethrow_exception(outcome->error);
      if (!outcome->value) return;
      UpdateScope scope(*this);
      (*finish)(std::move(*outcome->value), *this);
      state->finished = true;
    });
  });
  return Task(state);
}

template <typename T>
AnyView AnyView::from(const Entity<T>& entity) {
  auto weak = entity.downgrade();
  return AnyView(entity, [weak](Window& window, App& app) -> Element {
    auto strong = weak.upgrade();
    return app.update(*strong, [&](T& v, Context<T>& cx) { return v.render(window, cx); });
  });
}

}  // namespace kit
