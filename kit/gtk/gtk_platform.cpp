#include "kit/gtk/gtk_platform.hpp"

#include "kit/gtk/image_decoder.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <climits>

#include "kit/app.hpp"
#include "kit/gtk/gtk_window.hpp"
#include "kit/gtk/pango_text.hpp"
#include "kit/gtk/scene_painter.hpp"

namespace kit {

namespace {

// A GLib source that runs the App's turns: ready when work is queued or a timer is due, and
// its timeout is the next timer, so the loop sleeps in poll() in between.
struct TickSource {
  GSource source;
  App* app;
};

std::optional<int> timeout_ms(App& app) {
  // A nested loop (GTK waiting for the clipboard) inside an update must not run the App's
  // work in the middle of it; the outer loop picks it up once the update is over.
  if (app.in_update()) return std::nullopt;
  auto next = app.next_tick();
  if (!next) return std::nullopt;
  auto now = app.now();
  if (*next <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

gboolean tick_prepare(GSource* source, gint* timeout) {
  auto t = timeout_ms(*reinterpret_cast<TickSource*>(source)->app);
  *timeout = t.value_or(-1);
  return t == 0;
}

gboolean tick_check(GSource* source) {
  return timeout_ms(*reinterpret_cast<TickSource*>(source)->app) == 0;
}

gboolean tick_dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<TickSource*>(source)->app->tick();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs tick_funcs = {tick_prepare, tick_check, tick_dispatch, nullptr, nullptr, nullptr};

Bounds to_bounds(const GdkRectangle& r) {
  return {{static_cast<float>(r.x), static_cast<float>(r.y)},
          {static_cast<float>(r.width), static_cast<float>(r.height)}};
}

}  // namespace

struct GtkPlatform::Impl {
  RealClock clock;
  PangoTextSystem text;
  ImageCache images;
  GMainLoop* loop = nullptr;
  GSource* tick = nullptr;
  std::function<void(const std::string&)> menu_action;
  std::function<void()> reopen;
  GtkKitWindow::Registry windows;
  uint64_t clipboard_changes = 0;
  std::function<void()> clipboard_changed;

  ~Impl() {
    if (tick) {
      g_source_destroy(tick);
      g_source_unref(tick);
    }
    if (loop) g_main_loop_unref(loop);
  }
  GtkClipboard* clipboard() const {
    return gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  }
};

GtkPlatform::GtkPlatform() = default;
GtkPlatform::~GtkPlatform() = default;

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::create() {
  // The backend speaks X11 only: GDK must not pick another one.
  gdk_set_allowed_backends("x11");
  // Windows are painted with Cairo only. Opening the display would otherwise probe the GL
  // visuals, loading the GL driver (LLVM too, on a software one): most of the start of a
  // window. Read by GDK at init only, and not handed on to the programs started later.
  const bool gl_chosen = g_getenv("GDK_GL") != nullptr;
  if (!gl_chosen) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!gl_chosen) g_unsetenv("GDK_GL");
  if (!opened)
    return fail(ErrorKind::io, "cannot open the X display \"{}\"",
                g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
  std::unique_ptr<GtkPlatform> p(new GtkPlatform());
  set_image_decoder(&decode_image_bytes);
  p->impl_ = std::make_unique<Impl>();
  p->impl_->loop = g_main_loop_new(nullptr, FALSE);
  // Owner changes arrive through XFixes as the selection moves between programs.
  g_signal_connect(p->impl_->clipboard(), "owner-change",
                   G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     ++impl->clipboard_changes;
                     if (impl->clipboard_changed) impl->clipboard_changed();
                   }),
                   p->impl_.get());
  return p;
}

void GtkPlatform::attach(App& app) {
  if (impl_->tick) return;
  impl_->tick = g_source_new(&tick_funcs, sizeof(TickSource));
  reinterpret_cast<TickSource*>(impl_->tick)->app = &app;
  g_source_attach(impl_->tick, nullptr);
}

void GtkPlatform::detach() {
  if (!impl_->tick) return;
  g_source_destroy(impl_->tick);
  g_source_unref(impl_->tick);
  impl_->tick = nullptr;
}

uint64_t GtkPlatform::painted_frames(WindowId id) const {
  auto it = impl_->windows.find(id);
  return it == impl_->windows.end() ? 0 : it->second->painted_frames();
}

size_t GtkPlatform::last_paint_primitives(WindowId id) const {
  auto it = impl_->windows.find(id);
  return it == impl_->windows.end() ? 0 : it->second->last_paint_primitives();
}

Bounds GtkPlatform::last_paint_area(WindowId id) const {
  auto it = impl_->windows.find(id);
  return it == impl_->windows.end() ? Bounds{} : it->second->last_paint_area();
}

uint64_t GtkPlatform::image_loads() const {
  return impl_->images.loads();
}

void GtkPlatform::set_asset_source(AssetSource source) {
  impl_->images.set_asset_source(std::move(source));
}

unsigned long GtkPlatform::x11_window(WindowId id) const {
  auto it = impl_->windows.find(id);
  return it == impl_->windows.end() ? 0 : x11_window(*it->second);
}

void GtkPlatform::run(App& app) {
  attach(app);
  g_main_loop_run(impl_->loop);
}

bool GtkPlatform::iterate(bool may_block) {
  return g_main_context_iteration(nullptr, may_block);
}

bool GtkPlatform::compositing() const {
  return gdk_screen_is_composited(gdk_screen_get_default());
}

unsigned long GtkPlatform::x11_window(const PlatformWindow& window) {
  auto& w = static_cast<const GtkKitWindow&>(window);
  GdkWindow* gw = gtk_widget_get_window(w.widget());
  return gw ? GDK_WINDOW_XID(gw) : 0;
}

uint64_t GtkPlatform::clipboard_change_count() const {
  return impl_->clipboard_changes;
}

void GtkPlatform::on_clipboard_change(std::function<void()> handler) {
  impl_->clipboard_changed = std::move(handler);
}

Clock& GtkPlatform::clock() {
  return impl_->clock;
}

TextSystem& GtkPlatform::text_system() {
  return impl_->text;
}

std::unique_ptr<PlatformWindow> GtkPlatform::open_window(WindowId id,
                                                         const WindowOptions& options) {
  return std::make_unique<GtkKitWindow>(impl_->text, impl_->images, compositing(), options,
                                        impl_->windows, id);
}

std::vector<Display> GtkPlatform::displays() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Display> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    Display d{static_cast<uint64_t>(i) + 1, to_bounds(r)};
    if (m == primary)
      out.insert(out.begin(), d);
    else
      out.push_back(d);
  }
  return out;
}

Point GtkPlatform::pointer_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

std::optional<std::string> GtkPlatform::read_clipboard_text() const {
  gchar* text = gtk_clipboard_wait_for_text(impl_->clipboard());
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

void GtkPlatform::write_clipboard_text(const std::string& text) {
  gtk_clipboard_set_text(impl_->clipboard(), text.data(), static_cast<int>(text.size()));
  gtk_clipboard_store(impl_->clipboard());
}

std::optional<std::pair<std::string, std::string>> GtkPlatform::read_clipboard_image() const {
  // The bytes as the owner offers them, never decoded here: the reader checks their size
  // against the pixel cap before anything decodes them.
  static constexpr const char* kTypes[] = {"image/png",  "image/jpeg", "image/gif",
                                           "image/webp", "image/bmp",  "image/tiff",
                                           "image/svg+xml"};
  GdkAtom* targets = nullptr;
  int count = 0;
  if (!gtk_clipboard_wait_for_targets(impl_->clipboard(), &targets, &count)) return std::nullopt;
  const char* chosen = nullptr;
  for (const char* type : kTypes) {
    for (int i = 0; i < count && !chosen; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      if (g_strcmp0(name, type) == 0) chosen = type;
      g_free(name);
    }
    if (chosen) break;
  }
  g_free(targets);
  if (!chosen) return std::nullopt;
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(impl_->clipboard(), gdk_atom_intern_static_string(chosen));
  if (!data) return std::nullopt;
  int len = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &len);
  std::optional<std::pair<std::string, std::string>> out;
  if (bytes && len > 0)
    out = std::pair{std::string(chosen),
                    std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len))};
  gtk_selection_data_free(data);
  return out;
}

void GtkPlatform::write_clipboard_image(const std::string& mime, const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mime.c_str(), nullptr);
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  if (ok)
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_clipboard_set_image(impl_->clipboard(), pixbuf);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
}

void GtkPlatform::open_url(const std::string& url) {
  // The desktop's opener gets the URL as one argument of its own: no shell ever parses it.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    spdlog::warn("gtk: could not start xdg-open for a link: {}", error ? error->message : "");
    if (error) g_error_free(error);
  }
}

void GtkPlatform::activate(bool) {
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_accept_focus(GTK_WINDOW(l->data)))
      gtk_window_present(GTK_WINDOW(l->data));
}

void GtkPlatform::hide_application() {
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
    gtk_widget_hide(GTK_WIDGET(l->data));
}

void GtkPlatform::set_menus(std::vector<PlatformMenu>) {
  // X11 has no application menu bar; windows show their own menus.
}

void GtkPlatform::on_menu_action(std::function<void(const std::string&)> handler) {
  impl_->menu_action = std::move(handler);
}

void GtkPlatform::on_reopen(std::function<void()> handler) {
  impl_->reopen = std::move(handler);
}

void GtkPlatform::quit() {
  g_main_loop_quit(impl_->loop);
}

void GtkPlatform::set_main_waker(ForegroundExecutor& executor) {
  GMainContext* context = g_main_context_default();
  // Posts from any thread wake poll(); the tick source then sees the ready work.
  executor.set_waker([context] { g_main_context_wakeup(context); });
}

}  // namespace kit
