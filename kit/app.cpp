/*
 * Drives the application on the main thread through a queue of effects. Entry points open an
 * UpdateScope, which counts nesting; when the outermost one ends, flush_effects runs the queued
 * effects in order, destroys entities left without strong handles, then reports closed windows,
 * and repeats until all three queues are empty. Jobs and subscriptions hold a weak token on the
 * App and do nothing once it has expired. run() repeats a tick, a draw of the dirty windows and a
 * wait for the next work.
 */
#include "kit/app.hpp"

#include <cxxabi.h>

#include "kit/window.hpp"

namespace kit {

std::string demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with free. On failure the
  // raw name is used.
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string s = status == 0 && out ? out : name;
  std::free(out);
  return s;
}

void entity_strong_released(EntitySlot& slot) {
  // The App's destructor clears this pointer, so a handle dropped afterwards has no App to tell.
  if (slot.app) slot.app->release_slot(slot);
}

void entity_used_off_main_thread(const EntitySlot& slot) {
  std::fprintf(stderr, "kit: handle of entity %llu (%s) used off the main thread\n",
               static_cast<unsigned long long>(slot.id), demangle(slot.type.name()).c_str());
  std::abort();
}

void App::used_off_main_thread() {
  std::fprintf(stderr, "kit: the App was used off the main thread\n");
  std::abort();
}

// The count of exceptions in flight is kept so the destructor can tell an exception thrown inside
// this scope from one already unwinding: opened at 1 and closed at 1, the scope still flushes.
App::UpdateScope::UpdateScope(App& app) : app_(app), exceptions_(std::uncaught_exceptions()) {
  app_.check_main_thread();
  app_.begin_update();
}

// Ending the outermost scope runs callbacks that may throw; a destructor is noexcept by default,
// and such an exception would terminate the program.
App::UpdateScope::~UpdateScope() noexcept(false) {
  // Unwinding: flushing now could throw again; the next entry point flushes instead.
  if (std::uncaught_exceptions() > exceptions_)
    --app_.update_depth_;
  else
    app_.end_update();
}

App::App(Platform& platform)
    : platform_(platform),
      foreground_(platform.clock()),
      background_(std::make_unique<BackgroundExecutor>()) {
  platform_.set_main_waker(foreground_);
  platform_.on_menu_action([this](const std::string& name) {
    UpdateScope scope(*this);
    auto action = actions_.build(name);
    // A name the registry does not know is ignored.
    if (action) dispatch_action(std::move(*action));
  });
  platform_.on_reopen([this] {
    UpdateScope scope(*this);
    if (reopen_) reopen_(*this);
  });
}

App::~App() {
  *alive_ = false;
  background_.reset();
  // Keeps the depth above zero, so handles dropped during teardown only queue their slots and do
  // not start a flush.
  ++update_depth_;
  // Windows first: their views and listeners hold entity handles.
  auto windows = std::move(windows_);
  windows.clear();
  closed_windows_.clear();
  effects_.clear();
  drag_.reset();
  globals_.clear();
  // Whatever remains is released without hooks; the slots outlive us in stray handles.
  auto slots = std::move(slots_);
  // Destroying one value can drop handles to others whose slots still point here; release_slot no
  // longer finds them in the map and returns.
  for (auto& [id, slot] : slots) {
    slot->app = nullptr;
    if (slot->value && slot->destroy) {
      void* v = std::exchange(slot->value, nullptr);
      slot->released = true;
      slot->destroy(v);
    }
  }
}

[[noreturn]] void App::reentrant_update(const EntitySlot& slot) {
  std::fprintf(stderr, "kit: entity %llu of type %s updated while already being updated\n",
               static_cast<unsigned long long>(slot.id), demangle(slot.type.name()).c_str());
  std::abort();
}

// Only queues the slot; the value lives until the flush, so an update still using it is not left
// with a destroyed object. Outside any update the flush happens at once.
void App::release_slot(EntitySlot& slot) {
  check_main_thread();
  auto it = slots_.find(slot.id);
  if (it == slots_.end()) return;
  pending_release_.push_back(it->second);
  if (update_depth_ == 0 && !flushing_) flush_effects();
}

void App::destroy_slot(EntitySlot& slot) {
  // The released flag also makes a second queued entry for the same slot harmless.
  if (slot.released || slot.strong > 0) return;  // revived by an upgrade in the meantime
  auto hooks = release_observers_.find(slot.id);
  if (hooks != release_observers_.end()) {
    // The list is taken out of the map before the hooks run, so a hook that adds or cancels
    // release observers does not change the list being walked. The value still exists at this
    // point.
    auto list = std::move(hooks->second);
    release_observers_.erase(hooks);
    for (auto& h : list) h.fn(*this);
  }
  slot.released = true;
  subscribers_.erase(slot.id);
  observers_.erase(slot.id);
  void* v = std::exchange(slot.value, nullptr);
  if (v && slot.destroy) {
    --live_entities_;
    slot.destroy(v);
  }
  slots_.erase(slot.id);
}

// Destroying a value may drop the last handle to another, which queues it again through
// release_slot. If a parent holds the only handle to a child, the first batch destroys the parent
// and the second the child.
void App::release_pending() {
  while (!pending_release_.empty()) {
    auto batch = std::move(pending_release_);
    pending_release_.clear();
    for (auto& s : batch) destroy_slot(*s);
  }
}

void App::end_update() {
  // An update nested in a running effect does not flush again; the loop already running picks up
  // what it queued.
  if (--update_depth_ == 0 && !flushing_) flush_effects();
}

// Inside an update the effect waits for the flush; outside one it runs before this call returns.
void App::push_effect(std::function<void()> fn) {
  check_main_thread();
  effects_.push_back(std::move(fn));
  if (update_depth_ == 0 && !flushing_) flush_effects();
}

void App::flush_effects() {
  if (flushing_) return;
  // An effect that throws leaves the rest queued for the next flush.
  struct Flushing {
    // Restores the state on every exit, since an exception skips the decrements below.
    App& app;
    int depth;
    ~Flushing() {
      app.flushing_ = false;
      app.update_depth_ = depth;
    }
  } flushing{*this, update_depth_};
  flushing_ = true;
  for (;;) {
    while (!effects_.empty()) {
      // Taken off the queue before it runs, because it may push more effects, and so that one that
      // throws is not run again.
      auto fn = std::move(effects_.front());
      effects_.pop_front();
      ++update_depth_;
      fn();
      --update_depth_;
    }
    // Entities are released only when no effects are left, with the depth raised so that hooks and
    // destructors queue their work for this loop.
    ++update_depth_;
    release_pending();
    --update_depth_;
    if (!closed_windows_.empty()) {
      auto closed = std::move(closed_windows_);
      closed_windows_.clear();
      ++update_depth_;
      for (auto& w : closed) {
        AnyWindowHandle h(w->id());
        // A copy, since an observer may subscribe or cancel while the list is walked. The windows
        // themselves stay alive until all observers have run.
        auto observers = window_closed_;
        for (auto& [id, fn] : observers) fn(h, *this);
      }
      // Views destroyed here drop their entity handles, which refills pending_release_; the check
      // below then sends the loop round again.
      closed.clear();
      --update_depth_;
    }
    if (effects_.empty() && pending_release_.empty() && closed_windows_.empty()) break;
  }
}

void App::notify(EntityId id) {
  check_main_thread();
  ++notify_calls_;
  // Repeated calls before the effect runs are merged: three notifications of one entity in an
  // update give one round of observers.
  if (!notify_pending_.insert(id).second) return;
  push_effect([this, id] {
    // Cleared before the observers run, so a notification sent by one of them queues a new round.
    notify_pending_.erase(id);
    for (auto& [wid, w] : windows_) w->notify_view(id);
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    auto snapshot = it->second;
    // Each observer is looked up again before its call: one cancelled by an earlier observer is
    // skipped, and one added during the round waits for the next.
    for (auto& o : snapshot) {
      auto now = observers_.find(id);
      if (now == observers_.end()) return;
      bool present = false;
      for (auto& x : now->second) present |= x.id == o.id;
      if (present) o.fn(*this);
    }
  });
}

Subscription App::observe(const AnyEntity& entity, std::function<void(App&)> fn) {
  check_main_thread();
  uint64_t id = next_sub_id_++;
  EntityId eid = entity.id();
  observers_[eid].push_back({id, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  // Captures only ids and the weak token, so the subscription does not keep the entity alive and
  // may outlive the App.
  return Subscription([this, alive, eid, id] {
    if (alive.expired()) return;
    check_main_thread();
    auto it = observers_.find(eid);
    if (it != observers_.end())
      std::erase_if(it->second, [id](const Observer& o) { return o.id == id; });
  });
}

Subscription App::observe_release(const AnyEntity& entity, std::function<void(App&)> fn) {
  check_main_thread();
  uint64_t id = next_sub_id_++;
  EntityId eid = entity.id();
  release_observers_[eid].push_back({id, std::move(fn)});
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, eid, id] {
    if (alive.expired()) return;
    check_main_thread();
    // Once the entity is destroyed its list is gone, and cancelling does nothing.
    auto it = release_observers_.find(eid);
    if (it != release_observers_.end())
      std::erase_if(it->second, [id](const Observer& o) { return o.id == id; });
  });
}

void App::defer(std::function<void(App&)> fn) {
  push_effect([this, fn = std::move(fn)] { fn(*this); });
}

Task App::spawn(std::function<void(App&)> fn) {
  check_main_thread();
  std::weak_ptr<bool> alive = alive_;
  return foreground_.spawn([this, alive, fn = std::move(fn)] {
    if (alive.expired()) return;
    // The job runs later from the executor, outside the caller's update, so it needs its own scope
    // to flush its effects.
    UpdateScope scope(*this);
    fn(*this);
  });
}

Task App::timer(Duration delay, std::function<void(App&)> fn) {
  check_main_thread();
  std::weak_ptr<bool> alive = alive_;
  return foreground_.timer(delay, [this, alive, fn = std::move(fn)] {
    if (alive.expired()) return;
    UpdateScope scope(*this);
    fn(*this);
  });
}

std::function<void(std::function<void(App&)>)> App::main_thread_poster() {
  std::weak_ptr<bool> alive = alive_;
  ForegroundExecutor* fg = &foreground_;
  // The executor outlives no App; the token tells whether it is still there. Posting from
  // a thread while the App is being destroyed is the caller's race to avoid.
  return [alive, fg, this](std::function<void(App&)> fn) {
    if (alive.expired()) return;
    // The token is checked again on the main thread, as the App may go away between posting and
    // running.
    fg->post([alive, this, fn = std::move(fn)] {
      if (alive.expired()) return;
      UpdateScope scope(*this);
      fn(*this);
    });
  };
}

bool App::dispatch_global_action(const Action& action) {
  bool handled = false;
  // Walks a copy, so handlers may register others; every handler of the matching type runs, not
  // just the first.
  auto handlers = global_actions_;
  for (auto& h : handlers) {
    if (h.type != action.type()) continue;
    h.fn(action, *this);
    handled = true;
  }
  return handled;
}

void App::dispatch_action(std::unique_ptr<Action> action) {
  check_main_thread();
  // std::function needs a copyable callable, which a captured unique_ptr would prevent.
  std::shared_ptr<Action> a(std::move(action));
  push_effect([this, a] {
    // The active window is chosen when the effect runs, not when the action was dispatched.
    if (auto active = active_window()) {
      if (Window* w = window(active->id())) {
        w->dispatch_action_on_path(*a);
        return;
      }
    }
    dispatch_global_action(*a);
  });
}

Window* App::window(WindowId id) {
  check_main_thread();
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second->removed()) return nullptr;
  return it->second.get();
}

std::vector<AnyWindowHandle> App::windows() const {
  std::vector<AnyWindowHandle> out;
  for (auto& [id, w] : windows_)
    if (!w->removed()) out.emplace_back(id);
  return out;
}

std::optional<AnyWindowHandle> App::active_window() const {
  for (auto& [id, w] : windows_)
    if (!w->removed() && w->is_active()) return AnyWindowHandle(id);
  return std::nullopt;
}

Subscription App::on_window_closed(std::function<void(AnyWindowHandle, App&)> fn) {
  check_main_thread();
  uint64_t id = next_sub_id_++;
  window_closed_.emplace_back(id, std::move(fn));
  std::weak_ptr<bool> alive = alive_;
  return Subscription([this, alive, id] {
    if (alive.expired()) return;
    check_main_thread();
    std::erase_if(window_closed_, [id](auto& p) { return p.first == id; });
  });
}

void App::window_removed(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  // Moved aside, not destroyed, so the window object outlasts the update that closes it.
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
  if (update_depth_ == 0 && !flushing_) flush_effects();
}

std::optional<Display> App::primary_display() const {
  auto d = platform_.displays();
  if (d.empty()) return std::nullopt;
  return d.front();
}

std::optional<Display> App::display_under(Point p) const {
  for (auto& d : platform_.displays())
    if (d.bounds.contains(p)) return d;
  return std::nullopt;
}

void App::set_menus(std::vector<PlatformMenu> menus) {
  // Shortcuts shown in menus come from the key map.
  for (auto& m : menus)
    for (auto& item : m.items) {
      // An item that brings its own keystroke keeps it.
      if (item.action_name.empty() || !item.keystroke.empty()) continue;
      auto action = actions_.build(item.action_name);
      if (!action) continue;
      auto bindings = keymap_.bindings_for_action(**action, {});
      if (!bindings.empty()) item.keystroke = keystrokes_text(bindings.front()->keystrokes());
    }
  platform_.set_menus(std::move(menus));
}

void App::on_reopen(std::function<void(App&)> fn) {
  reopen_ = std::move(fn);
}

void App::quit() {
  check_main_thread();
  running_ = false;
  platform_.quit();
}

void App::draw_dirty_windows() {
  // Ids are collected first because drawing may open or close windows; each is then looked up
  // again, and those removed meanwhile are skipped.
  std::vector<WindowId> ids;
  for (auto& [id, w] : windows_)
    if (w->dirty() && !w->removed()) ids.push_back(id);
  for (auto id : ids)
    if (Window* w = window(id)) w->draw();
}

bool App::tick() {
  check_main_thread();
  // Runs effects left behind by an exception before the jobs, and the second flush those left
  // after them. The result tells only whether jobs ran.
  flush_effects();
  bool ran = foreground_.run_ready();
  flush_effects();
  return ran;
}

std::optional<Instant> App::next_tick() {
  if (foreground_.has_ready() || !effects_.empty()) return now();
  return foreground_.next_deadline();
}

void App::run() {
  check_main_thread();
  running_ = true;
  while (running_) {
    tick();
    draw_dirty_windows();
    if (!running_) break;
    auto next = next_tick();
    // Without a deadline the wait has no time limit; a deadline already reached skips the wait.
    if (!next || *next > now()) foreground_.wait(next);
  }
}

void App::run_until_parked() {
  // The bound ends the loop even when jobs keep queuing new ones. Pending timers are not waited
  // for.
  for (int guard = 0; guard < 10000; ++guard) {
    // Counted before the turn: a job that finishes during it posts its result too late for
    // this turn's snapshot, so another turn must follow.
    bool busy = background_->in_flight() > 0;
    bool ran = tick();
    if (busy || background_->in_flight() > 0) {
      // Background jobs finish here, and the next turn runs the results they posted.
      background_->wait_idle();
      continue;
    }
    if (!ran) break;
  }
}

}  // namespace kit
