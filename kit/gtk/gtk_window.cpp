/*
 * Wraps one GTK window, with a single drawing area as its content, for kit. GTK signals reach
 * static handlers that get the object as `self`, turn events into kit's own and pass them to
 * `callbacks_`. Painting runs the other way: a tick or a draw runs the frame callback, `present`
 * stores the scene and queues what differs from the one before, and `on_draw` paints the stored
 * scene. The object can outlive its GTK window, so `destroyed_` guards many methods. All windows
 * share `registry_`, through which they find parents and restack one another.
 */
#include "kit/gtk/gtk_window.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "kit/gtk/gtk_input.hpp"

namespace kit {

namespace {

GdkWindowTypeHint type_hint(WindowKind kind) {
  switch (kind) {
    case WindowKind::FloatingPanel:
      return GDK_WINDOW_TYPE_HINT_UTILITY;
    case WindowKind::PopUp:
      return GDK_WINDOW_TYPE_HINT_POPUP_MENU;
    case WindowKind::Normal:
      break;
  }
  return GDK_WINDOW_TYPE_HINT_NORMAL;
}

// These are CSS cursor names, looked up in the user's cursor theme by `set_cursor`. Leaving out a
// default label lets a compiler warn about a style added to the enum but not here.
const char* cursor_name(CursorStyle c) {
  switch (c) {
    case CursorStyle::PointingHand:
      return "pointer";
    case CursorStyle::IBeam:
      return "text";
    case CursorStyle::ResizeColumn:
      return "col-resize";
    case CursorStyle::ResizeRow:
      return "row-resize";
    case CursorStyle::Crosshair:
      return "crosshair";
    case CursorStyle::Arrow:
      break;
  }
  return "default";
}

}  // namespace

GtkKitWindow::GtkKitWindow(PangoTextSystem& text, ImageCache& images, bool compositing,
                           const WindowOptions& options, Registry& registry, WindowId id)
    : text_(text),
      images_(images),
      registry_(registry),
      id_(id),
      compositing_(compositing),
      options_(options) {
  // The registry holds plain pointers and owns nothing: the destructor takes the entry out again,
  // so an id must belong to one window at a time.
  registry_[id_] = this;
  // Pop-ups bypass the window manager so they stay exactly where they are put.
  window_ =
      gtk_window_new(options.kind == WindowKind::PopUp ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  // GTK itself holds the first reference to a toplevel and drops it on destroy. This second one
  // keeps `window_` a valid object until the destructor, even after the user closed the window.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window_), type_hint(options.kind));
  gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
  // Positions are those of the content: a window manager puts its frame around it, not at it.
  gtk_window_set_gravity(GTK_WINDOW(window_), GDK_GRAVITY_STATIC);
  if (options.kind == WindowKind::FloatingPanel) {
    // Panels have no title bar and no window buttons.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    // Above other windows, on every workspace, and absent from taskbars and pagers. These are
    // requests that a window manager is free to ignore.
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_stick(GTK_WINDOW(window_));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  }
  // For windows that are not panels this option also decides who is raised again by
  // `raise_windows_kept_above`.
  if (options.keep_above) gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  // WM_TRANSIENT_FOR: a window manager keeps a floating panel (a utility window without a parent)
  // above every window of its program that is not a dialog; a dialog it keeps above its parent.
  if (options.parent) {
    // A parent that is unknown or already destroyed is passed over, and the window is made without
    // one. This window is in the registry by now, so naming its own id would find itself: that is
    // ruled out too.
    auto parent = registry_.find(*options.parent);
    if (parent != registry_.end() && parent->second != this && !parent->second->destroyed_)
      gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent->second->window_));
  }
  // A panel takes key input only when activated (kit activates one that is clicked): a window
  // manager then never hands it the focus of the window the user types into.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), options.focusable && !is_panel());
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), options.activate_on_show && options.focusable);

  Bounds b = options.bounds.value_or(Bounds{{0, 0}, {1024, 768}});
  // Stands in as the content size until the first configure event brings the real one.
  size_ = b.size;
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(b.size.width),
                              static_cast<int>(b.size.height));
  if (options.bounds)
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(b.origin.x),
                    static_cast<int>(b.origin.y));
  else
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  area_ = gtk_drawing_area_new();
  // Needed for the focus grab in `on_button` to have an effect.
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                            GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                            GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  // The size request of the content acts as the minimum size of the window. For a window that
  // cannot be resized, the fixed size set next replaces it.
  if (options.min_size)
    gtk_widget_set_size_request(area_, static_cast<int>(options.min_size->width),
                                static_cast<int>(options.min_size->height));
  // GTK ignores the default size of a window the user cannot resize: it takes the size its
  // content asks for.
  if (!options.resizable)
    gtk_widget_set_size_request(area_, static_cast<int>(b.size.width),
                                static_cast<int>(b.size.height));
  gtk_container_add(GTK_CONTAINER(window_), area_);

  im_ = gtk_im_multicontext_new();
  g_signal_connect(im_, "commit", G_CALLBACK(on_commit), this);
  g_signal_connect(im_, "preedit-changed", G_CALLBACK(on_preedit_changed), this);
  // The handler reads the composed text afresh each time, so it serves the end of a composition as
  // well as its changes.
  g_signal_connect(im_, "preedit-end", G_CALLBACK(on_preedit_changed), this);
  g_signal_connect(im_, "retrieve-surrounding", G_CALLBACK(on_retrieve_surrounding), this);
  g_signal_connect(im_, "delete-surrounding", G_CALLBACK(on_delete_surrounding), this);

  // Pointer events are taken from the area, so their coordinates are relative to the content.
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(area_, "enter-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(on_crossing), this);
  // Keys are taken from the window, ahead of GTK's own key handling: a TRUE from the handler keeps
  // GTK from acting on the key as well.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);

  // The visual has to be chosen before the window is realized, and showing realizes it. `show`
  // comes last because it can set off the signals connected above.
  if (options.transparent) set_background_transparent(true);
  gtk_widget_show(area_);
  if (options.show) show();
}

// The registry entry goes first, so no other window can find this one while it is torn down.
// `close` still needs `window_` and `im_`, which is why the references are dropped after it.
GtkKitWindow::~GtkKitWindow() {
  registry_.erase(id_);
  close();
  g_object_unref(im_);
  g_object_unref(window_);
}

// The position is asked from GTK, but the size is the one last stored by `on_configure`.
Bounds GtkKitWindow::bounds() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {{static_cast<float>(x), static_cast<float>(y)}, size_};
}

// `size_` is left alone here: `content_size` and `bounds` report the new size only once the
// configure event has come in. A window that cannot be resized follows its content's size request,
// so that has to change along with it.
void GtkKitWindow::set_bounds(Bounds b) {
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(b.origin.x), static_cast<int>(b.origin.y));
  if (!options_.resizable)
    gtk_widget_set_size_request(area_, static_cast<int>(b.size.width),
                                static_cast<int>(b.size.height));
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(b.size.width),
                    static_cast<int>(b.size.height));
}

Size GtkKitWindow::content_size() const {
  return size_;
}

void GtkKitWindow::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// A window that may take the focus goes through `activate`; any other is just mapped, leaving the
// focus where it is.
void GtkKitWindow::show() {
  if (destroyed_) return;
  if (options_.activate_on_show && options_.focusable) {
    activate();
    return;
  }
  gtk_widget_show(window_);
  if (is_panel()) raise_windows_kept_above();
}

void GtkKitWindow::raise_windows_kept_above() {
  // The window manager takes the requests in order: a floating panel mapped or raised just now
  // is stacked before these raises, so a window that stays above panels comes out on top. A
  // dialog whose parent has closed would count as an ordinary window, below the panel: it
  // becomes a dialog of this panel.
  for (auto& [id, w] : registry_) {
    // Panels are left out, as are hidden and destroyed windows, which `is_visible` rules out
    // together.
    if (w == this || !w->options_.keep_above || w->is_panel() || !w->is_visible()) continue;
    auto parent = w->options_.parent ? registry_.find(*w->options_.parent) : registry_.end();
    // A closed parent is either gone from the registry or still in it with `destroyed_` set,
    // depending on whether its object has been deleted yet.
    if (w->options_.parent && (parent == registry_.end() || parent->second->destroyed_)) {
      // The new parent is remembered, so later calls leave the dialog alone until this panel
      // closes too. For example, dialog 3 of closed window 2 becomes a dialog of panel 5 when 5 is
      // shown, and its stored parent changes from 2 to 5.
      w->options_.parent = id_;
      gtk_window_set_transient_for(GTK_WINDOW(w->window_), GTK_WINDOW(window_));
    }
    // Raising the GDK window changes the stacking alone; presenting it would ask for the focus as
    // well.
    if (GdkWindow* gw = gtk_widget_get_window(w->window_)) gdk_window_raise(gw);
  }
}

void GtkKitWindow::hide() {
  if (!destroyed_) gtk_widget_hide(window_);
}

// A minimized or covered window still counts as visible: GTK's flag tells whether it was shown,
// not whether it can be seen.
bool GtkKitWindow::is_visible() const {
  return !destroyed_ && gtk_widget_get_visible(window_);
}

// Focus must be accepted before the window is presented, or a panel would be passed over by the
// window manager. `on_active` takes this back from a panel once it loses the focus.
void GtkKitWindow::activate() {
  if (destroyed_ || !options_.focusable) return;
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  // Without a window manager nobody hands the focus over: take it directly.
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
  if (is_panel()) raise_windows_kept_above();
}

void GtkKitWindow::start_window_move() {
  if (destroyed_) return;
  // The press that asks for the move is the event being handled: the window manager takes the
  // pointer from there.
  GdkEvent* event = gtk_get_current_event();
  // There is a current event only while GTK is handling one, so a call from a timer or posted work
  // does nothing. The event is a copy and has to be freed.
  if (!event) return;
  gdouble x = 0, y = 0;
  guint button = 0;
  // An event without a position or a button, such as a key press, starts no drag.
  if (gdk_event_get_root_coords(event, &x, &y) && gdk_event_get_button(event, &button))
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(button),
                               static_cast<gint>(x), static_cast<gint>(y),
                               gdk_event_get_time(event));
  gdk_event_free(event);
}

void GtkKitWindow::set_decorated(bool decorated) {
  // The window manager leaves a bare window without a frame (GTK says so in _MOTIF_WM_HINTS).
  if (!destroyed_) gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
}

bool GtkKitWindow::decorated() const {
  return !destroyed_ && gtk_window_get_decorated(GTK_WINDOW(window_));
}

void GtkKitWindow::minimize() {
  if (!destroyed_) gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkKitWindow::toggle_maximize() {
  if (destroyed_) return;
  // GTK reports the state last announced by the window manager. The change is only requested here,
  // so `is_maximized` can give the old answer right after the call.
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
}

bool GtkKitWindow::is_maximized() const {
  return !destroyed_ && gtk_window_is_maximized(GTK_WINDOW(window_));
}

void GtkKitWindow::start_window_resize(ResizeEdge edge) {
  if (destroyed_) return;
  // This start value also serves BottomRight, whose case sets nothing.
  GdkWindowEdge gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  switch (edge) {
    case ResizeEdge::Top:
      gdk_edge = GDK_WINDOW_EDGE_NORTH;
      break;
    case ResizeEdge::Bottom:
      gdk_edge = GDK_WINDOW_EDGE_SOUTH;
      break;
    case ResizeEdge::Left:
      gdk_edge = GDK_WINDOW_EDGE_WEST;
      break;
    case ResizeEdge::Right:
      gdk_edge = GDK_WINDOW_EDGE_EAST;
      break;
    case ResizeEdge::TopLeft:
      gdk_edge = GDK_WINDOW_EDGE_NORTH_WEST;
      break;
    case ResizeEdge::TopRight:
      gdk_edge = GDK_WINDOW_EDGE_NORTH_EAST;
      break;
    case ResizeEdge::BottomLeft:
      gdk_edge = GDK_WINDOW_EDGE_SOUTH_WEST;
      break;
    case ResizeEdge::BottomRight:
      break;
  }
  // As a move: the window manager takes the pointer from the press being handled.
  GdkEvent* event = gtk_get_current_event();
  if (!event) return;
  gdouble x = 0, y = 0;
  guint button = 0;
  if (gdk_event_get_root_coords(event, &x, &y) && gdk_event_get_button(event, &button))
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge, static_cast<gint>(button),
                                 static_cast<gint>(x), static_cast<gint>(y),
                                 gdk_event_get_time(event));
  gdk_event_free(event);
}

// Follows the desktop's setting for title bar double clicks. Values not handled below, such as
// "menu" or "none", leave the window as it is.
void GtkKitWindow::titlebar_double_click() {
  if (destroyed_) return;
  gchar* setting = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-titlebar-double-click", &setting, nullptr);
  // Copied before the GLib string is freed; with no value set, a double click maximizes or
  // restores.
  const std::string action = setting ? setting : "toggle-maximize";
  g_free(setting);
  GtkWindow* window = GTK_WINDOW(window_);
  if (action == "toggle-maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (action == "minimize") {
    gtk_window_iconify(window);
  } else if (action == "lower") {
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_lower(gw);
  }
}

bool GtkKitWindow::is_active() const {
  return !destroyed_ && gtk_window_is_active(GTK_WINDOW(window_));
}

void GtkKitWindow::set_background_transparent(bool transparent) {
  // Kept even without a compositor; `paint` clears the background only when both this and
  // `compositing_` hold.
  transparent_ = transparent;
  if (!transparent || !compositing_) return;
  // An RGBA visual only where a compositor blends it; otherwise the window stays opaque and
  // paints the theme's background under its content.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
    // An X window gets its visual when it is created, so a realized window keeps the one it has.
    if (!gtk_widget_get_realized(window_)) gtk_widget_set_visual(window_, visual);
    // Stops GTK from painting the theme's background, which would hide what is behind the window.
    gtk_widget_set_app_paintable(window_, TRUE);
  }
}

void GtkKitWindow::set_cursor(CursorStyle cursor) {
  GdkWindow* gw = gtk_widget_get_window(area_);
  // Before the area is realized there is no GDK window to carry a cursor, and the request is not
  // remembered.
  if (!gw) return;
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_name(cursor));
  gdk_window_set_cursor(gw, c);
  // The GDK window keeps its own reference. A theme without the named cursor gives null, which
  // makes the area use its parent's cursor.
  if (c) g_object_unref(c);
}

void GtkKitWindow::request_frame() {
  // The frame is rendered on the frame clock's next tick, before its paint, so the paint
  // knows which area changed; ticks coalesce requests.
  if (!destroyed_ && !tick_) tick_ = gtk_widget_add_tick_callback(area_, on_tick, this, nullptr);
}

gboolean GtkKitWindow::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // Zero means that no tick is pending. It is cleared before the frame runs so that `run_frame`
  // does not remove the callback GTK is now running, and so that a frame requested while rendering
  // adds a new tick.
  w->tick_ = 0;
  w->run_frame();
  return G_SOURCE_REMOVE;
}

// Reached from a tick and from a draw. A draw that comes first takes over the pending tick, so the
// same request does not render twice.
void GtkKitWindow::run_frame() {
  if (tick_) {
    gtk_widget_remove_tick_callback(area_, tick_);
    tick_ = 0;
  }
  if (callbacks_.frame) callbacks_.frame();
}

void GtkKitWindow::present(const Scene& scene) {
  // The comparison needs the old scene, so it comes before the assignment.
  auto damage = scene_damage(scene_, scene);
  scene_ = scene;
  // The draw under way paints the new scene right after this, but only inside its clip. The damage
  // is set aside for `on_draw` to queue afterwards.
  if (drawing_) {
    damage_in_draw_.insert(damage_in_draw_.end(), damage.begin(), damage.end());
    return;
  }
  // The frame count rises once per paint, not per call. If a changed scene and then an identical
  // one arrive before the paint, the draw counts one frame for both; another identical scene after
  // it is counted here at once. Before the first paint nothing is counted, as the screen shows no
  // frame yet.
  if (!damage.empty()) {
    queue_damage(damage);
  } else if (!damage_queued_ && painted_frames_ > 0) {
    // Nothing changed and nothing waits to be painted: the screen shows this frame already.
    ++painted_frames_;
  }
}

void GtkKitWindow::queue_damage(const std::vector<Bounds>& damage) {
  if (destroyed_ || damage.empty()) return;
  cairo_region_t* region = cairo_region_create();
  for (const auto& b : damage) {
    // Edges are rounded outwards so that partly covered pixels are repainted too: a change from
    // 10.4 to 20.2 becomes 10 to 21, a width of 11.
    int x0 = static_cast<int>(std::floor(b.left())), y0 = static_cast<int>(std::floor(b.top()));
    int x1 = static_cast<int>(std::ceil(b.right())), y1 = static_cast<int>(std::ceil(b.bottom()));
    cairo_rectangle_int_t r{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(region, &r);
  }
  // A region keeps distant changes apart, so what lies between them is not repainted, as it would
  // be with one enclosing rectangle.
  gtk_widget_queue_draw_region(area_, region);
  cairo_region_destroy(region);
  damage_queued_ = true;
}

float GtkKitWindow::scale_factor() const {
  return static_cast<float>(gtk_widget_get_scale_factor(window_));
}

void GtkKitWindow::prompt(PromptRequest request,
                          std::function<void(std::optional<size_t>)> answer) {
  // Finished prompts stay in the list until the next prompt or the close of the window.
  std::erase_if(prompts_, [](auto& p) { return p->finished(); });
  if (destroyed_) {
    // Without a window the answer is given at once, before this call returns.
    answer(std::nullopt);
    return;
  }
  prompts_.push_back(std::make_unique<PromptWindow>(GTK_WINDOW(window_), text_, images_,
                                                    std::move(request), std::move(answer)));
}

// Can be called again: the second time the prompt list is empty and `destroyed_` is set. The list
// is emptied before the answers run, so an answer that calls back into this window does not change
// the list being walked.
void GtkKitWindow::close() {
  // Prompts of a closed window end without an answer.
  for (auto& p : std::exchange(prompts_, {})) p->finish(std::nullopt);
  if (destroyed_) return;
  // Must be set before the destroy call, which runs `on_destroy` before it returns; there the flag
  // suppresses the `closed` callback, since kit already knows.
  closing_by_kit_ = true;
  gtk_widget_destroy(window_);
}

// ---- painting

gboolean GtkKitWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // A window still dirty (never rendered, or exposed before the frame clock ticked) renders
  // now; this draw paints what it covers and the rest of what changed is queued.
  w->drawing_ = true;
  // With `drawing_` set, a scene presented by the frame callback is stored for the paint below,
  // and its damage is collected instead of queued.
  w->run_frame();
  w->drawing_ = false;
  w->damage_queued_ = false;
  w->paint(cr);
  ++w->painted_frames_;
  // The frame may have moved the caret, and the input method's own window should follow it.
  w->update_im_cursor();
  // The clip was fixed before the frame ran, so changes outside it are still unpainted. The whole
  // list is queued, including parts this draw has covered; the next draw adds nothing more if the
  // scene stays the same.
  auto late = std::exchange(w->damage_in_draw_, {});
  w->queue_damage(late);
  return TRUE;
}

void GtkKitWindow::paint(cairo_t* cr) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  // This is the box around the clip, so it can be larger than the areas that changed.
  last_paint_area_ = {{static_cast<float>(x0), static_cast<float>(y0)},
                      {static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)}};
  if (transparent_ && compositing_) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // Writes the transparent colour over the old pixels; the default operator would blend it and
    // leave them as they were. The save and restore keep this operator away from the scene.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  last_paint_primitives_ = paint_scene(cr, scene_, text_, images_);
}

// ---- window state

gboolean GtkKitWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // With no callback, or one that agrees, FALSE lets GTK go on to destroy the window, which leads
  // to `on_destroy`.
  auto* w = static_cast<GtkKitWindow*>(self);
  // TRUE keeps the window: the view refused the close.
  return w->callbacks_.should_close && !w->callbacks_.should_close();
}

void GtkKitWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // Set first, so that prompt answers which call back into this window find it closed.
  w->destroyed_ = true;
  for (auto& p : std::exchange(w->prompts_, {})) p->finish(std::nullopt);
  // The App may drop this window while `closed` runs: call a copy.
  if (w->closing_by_kit_ || !w->callbacks_.closed) return;
  auto closed = w->callbacks_.closed;
  // `w` may be gone after this call, so nothing may use it from here on.
  closed();
}

void GtkKitWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  bool active = gtk_window_is_active(GTK_WINDOW(w->window_));
  // A panel accepts the focus only while it is active: this undoes what `activate` allowed.
  if (!active && w->is_panel()) gtk_window_set_accept_focus(GTK_WINDOW(w->window_), FALSE);
  // The input method follows the focus of the whole window, because keys are handled there and not
  // on the area.
  if (active)
    gtk_im_context_focus_in(w->im_);
  else
    gtk_im_context_focus_out(w->im_);
  if (w->callbacks_.active_changed) w->callbacks_.active_changed(active);
}

gboolean GtkKitWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  Size size{static_cast<float>(event->width), static_cast<float>(event->height)};
  // A plain move also arrives here, with the same size, and must not report a resize. `size_` is
  // stored first so that the callback reads the new value.
  if (size != w->size_) {
    w->size_ = size;
    if (w->callbacks_.resized) w->callbacks_.resized(size);
  }
  if (w->callbacks_.moved) w->callbacks_.moved();
  // FALSE lets GTK handle the event too, which it needs to lay out the content.
  return FALSE;
}

void GtkKitWindow::on_realize(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // The input method needs a GDK window to place its own windows against, and there is none before
  // this signal.
  gtk_im_context_set_client_window(w->im_, gtk_widget_get_window(w->window_));
}

// ---- input

gboolean GtkKitWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Kit's input callback gets the key first, so shortcuts win over typing. A press it does not
  // handle goes to the input method, which answers through `on_commit` and `on_preedit_changed`.
  auto* w = static_cast<GtkKitWindow*>(self);
  if (!w->callbacks_.input) return FALSE;
  auto mapped = map_key_event(event);
  bool handled = false;
  if (mapped) handled = w->callbacks_.input(*mapped);
  if (handled || event->type != GDK_KEY_PRESS) return handled;
  // Unhandled keys are text for the focused text component, through the input method.
  PlatformInputMethod* input = w->callbacks_.input_method ? w->callbacks_.input_method() : nullptr;
  if (!input) return FALSE;
  // Done before the key is passed on, since that key may open the list of candidates, which
  // belongs at the caret.
  w->update_im_cursor();
  return gtk_im_context_filter_keypress(w->im_, event);
}

void GtkKitWindow::update_im_cursor() {
  PlatformInputMethod* input = callbacks_.input_method ? callbacks_.input_method() : nullptr;
  if (!input) return;
  auto selected = input->selected_text_range();
  if (!selected) return;
  // The caret is the moving end of the selection: for 3 to 8 it is 8, or 3 when the selection was
  // made backwards.
  size_t caret = selected->reversed ? selected->range.start : selected->range.end;
  auto b = input->bounds_for_range({caret, caret});
  if (!b) return;
  // An empty range can have no width, so at least one pixel is reported. The area fills the
  // window, so its coordinates hold for the input method's client window as well.
  GdkRectangle r{static_cast<int>(b->origin.x), static_cast<int>(b->origin.y),
                 std::max(1, static_cast<int>(b->size.width)), static_cast<int>(b->size.height)};
  gtk_im_context_set_cursor_location(im_, &r);
}

void GtkKitWindow::on_commit(GtkIMContext*, const char* text, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  if (w->callbacks_.text_input) w->callbacks_.text_input(text);
}

void GtkKitWindow::on_preedit_changed(GtkIMContext* im, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  char* text = nullptr;
  gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
  // An empty string is passed on too: it tells the text component that no composed text is left.
  if (w->callbacks_.marked_text) w->callbacks_.marked_text(text ? text : "");
  g_free(text);
}

gboolean GtkKitWindow::on_retrieve_surrounding(GtkIMContext* im, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  PlatformInputMethod* input = w->callbacks_.input_method ? w->callbacks_.input_method() : nullptr;
  if (!input) return FALSE;
  auto s = input->surrounding_text();
  if (!s) return FALSE;
  // GTK takes both the length and the caret as byte counts, not characters.
  gtk_im_context_set_surrounding(im, s->text.c_str(), static_cast<int>(s->text.size()),
                                 static_cast<int>(s->caret));
  return TRUE;
}

gboolean GtkKitWindow::on_delete_surrounding(GtkIMContext*, int offset, int n_chars,
                                             gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  PlatformInputMethod* input = w->callbacks_.input_method ? w->callbacks_.input_method() : nullptr;
  if (!input) return FALSE;
  auto sel = input->selected_text_range();
  auto s = input->surrounding_text();
  if (!sel || !s) return FALSE;
  // Offsets count characters from the caret; the protocol counts bytes of the whole text.
  size_t caret_doc = sel->reversed ? sel->range.start : sel->range.end;
  // The surrounding text may be just a part of the document. With the caret at 120 in the document
  // and at 20 in this text, the text begins at 100.
  size_t text_origin = caret_doc - s->caret;
  const char* base = s->text.c_str();
  const char* caret = base + s->caret;
  const char* from = g_utf8_offset_to_pointer(caret, offset);
  const char* to = g_utf8_offset_to_pointer(from, n_chars);
  if (from < base || to > base + s->text.size()) return FALSE;
  // In "aéb" with the caret after "é", at byte 3, an offset of -1 and one character give bytes 1
  // to 3, as "é" takes two. With the text starting at 100, the range 101 to 103 is replaced by
  // nothing.
  input->replace_text_in_range(TextRange{text_origin + static_cast<size_t>(from - base),
                                         text_origin + static_cast<size_t>(to - base)},
                               "");
  return TRUE;
}

// Call once for each press, since it updates the state it compares with. Each press is measured
// against the one before, not the first of the series: with a limit of 400 ms, presses at 1000,
// 1300 and 1900 count 1, 2 and 1.
int GtkKitWindow::click_count(const GdkEventButton* event) {
  GtkSettings* settings = gtk_widget_get_settings(window_);
  int time = 400, distance = 5;
  g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
               nullptr);
  Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
  // The distance is checked on each axis by itself, so the allowed area is a square around the
  // last press.
  bool near = std::abs(p.x - last_press_.x) <= static_cast<float>(distance) &&
              std::abs(p.y - last_press_.y) <= static_cast<float>(distance);
  // The times are unsigned 32-bit milliseconds, so the difference stays right when the server's
  // clock wraps round to zero.
  if (event->button == last_press_button_ && near &&
      event->time - last_press_time_ <= static_cast<guint32>(time))
    ++clicks_;
  else
    clicks_ = 1;
  last_press_time_ = event->time;
  last_press_button_ = event->button;
  last_press_ = p;
  return clicks_;
}

gboolean GtkKitWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // GDK reports double and triple presses as extra events; kit counts the plain ones.
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return TRUE;
  auto button = map_button(event->button);
  // FALSE passes on buttons that kit has no name for.
  if (!button || !w->callbacks_.input) return FALSE;
  Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
  Modifiers m = map_modifiers(event->state);
  if (event->type == GDK_BUTTON_PRESS) {
    gtk_widget_grab_focus(w->area_);
    int clicks = w->click_count(event);
    w->callbacks_.input(MouseDownEvent{*button, p, m, clicks});
  } else {
    // A release carries the count of the last press, so both ends of a double click report 2.
    w->callbacks_.input(MouseUpEvent{*button, p, m, w->clicks_});
  }
  return TRUE;
}

gboolean GtkKitWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  if (!w->callbacks_.input) return FALSE;
  Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
  w->pointer_ = p;
  // One button at most is reported during a drag: with several held, left wins over right and
  // right over middle.
  std::optional<MouseButton> pressed;
  if (event->state & GDK_BUTTON1_MASK)
    pressed = MouseButton::Left;
  else if (event->state & GDK_BUTTON3_MASK)
    pressed = MouseButton::Right;
  else if (event->state & GDK_BUTTON2_MASK)
    pressed = MouseButton::Middle;
  w->callbacks_.input(MouseMoveEvent{p, pressed, map_modifiers(event->state)});
  return TRUE;
}

gboolean GtkKitWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  if (!w->callbacks_.input) return FALSE;
  auto delta = scroll_delta(event);
  // An event without a usable delta is still taken, so that nothing else scrolls on it.
  if (!delta) return TRUE;
  Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
  w->callbacks_.input(ScrollWheelEvent{p, *delta, map_modifiers(event->state)});
  return TRUE;
}

gboolean GtkKitWindow::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  auto* w = static_cast<GtkKitWindow*>(self);
  // Crossings into and out of child windows (the IME's, GTK's own) are not the pointer
  // leaving the window.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  Point p{static_cast<float>(event->x), static_cast<float>(event->y)};
  bool entered = event->type == GDK_ENTER_NOTIFY;
  if (w->callbacks_.hover_changed)
    w->callbacks_.hover_changed(entered, p, map_modifiers(event->state));
  // Leaving sends a second event through the input callback, after the hover change; entering
  // sends none.
  if (!entered && w->callbacks_.input) w->callbacks_.input(MouseExitEvent{});
  return FALSE;
}

}  // namespace kit
