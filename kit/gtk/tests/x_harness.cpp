/*
 * Runs GTK tests against an X server of their own. A global environment starts Xvfb, and a window
 * manager if one is asked for, before the first test; each GtkTest then gets a fresh App on a
 * single GtkPlatform that the process keeps. Waiting goes through wait_for, which turns the
 * platform's loop until a condition holds, so windows, child programs and their pipes are served
 * together. The free functions go to X windows through GDK and Xlib, and so report what the server
 * holds, not what the App believes.
 */
#include "kit/gtk/tests/x_harness.hpp"

#include "kit/gtk/tests/window_manager.hpp"
#include "kit/gtk/tests/xvfb.hpp"

#include <X11/Xatom.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kit::gtk_test {

namespace {

// KIT_GTK_WM=openbox runs the same tests under openbox with xcompmgr; unset, on the bare server.
std::string wanted_window_manager() {
  const char* wm = std::getenv("KIT_GTK_WM");
  return wm ? wm : "";
}

// A failed start is only noted here, in xvfb.error() or wm_error; GtkTest::SetUp turns the first
// into a skip and the second into a failure of each test.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!xvfb.start()) return;
    if (mode.empty()) return;
    if (mode != "openbox")
      wm_error = "KIT_GTK_WM names an unknown window manager \"" + mode + "\" (openbox is known)";
    else if (!wm.start())
      wm_error = wm.error();
  }
  void TearDown() override {
    // The window manager is a client of the X server, so it is stopped while the server still
    // runs.
    wm.stop();
    xvfb.stop();
  }
  Xvfb xvfb;
  WindowManager wm;
  std::string mode = wanted_window_manager();
  std::string wm_error;
};

// Registered during static initialisation, before the tests run. googletest takes ownership and
// deletes the object, so nothing here may.
XServer* server = static_cast<XServer*>(::testing::AddGlobalTestEnvironment(new XServer));

}  // namespace

const std::string& x_unavailable() {
  return server->xvfb.error();
}

const std::string& window_manager() {
  return server->mode;
}

GtkPlatform* GtkTest::platform_ = nullptr;

void GtkTest::SetUp() {
  if (!x_unavailable().empty()) GTEST_SKIP() << "no X server could be started: " << x_unavailable();
  // A manager that was asked for and is missing fails the test: a skip would let a managed run
  // look fine with nothing tested.
  ASSERT_TRUE(server->wm_error.empty()) << "no window manager: " << server->wm_error;
  if (!platform_) {
    auto p = GtkPlatform::create();
    ASSERT_TRUE(p.ok()) << p.error();
    // GTK initialises once per process: the platform lives as long as the process.
    platform_ = std::move(p).value().release();
  }
  app_ = std::make_unique<App>(*platform_);
  platform_->attach(*app_);
}

void GtkTest::TearDown() {
  // TearDown also runs after a SetUp that skipped or failed, and then there is no App to take
  // down.
  if (!app_) return;
  app_.reset();
  platform_->detach();
  // Let the destroyed windows leave the server before the next test.
  while (platform_->iterate(false)) {
  }
}

bool GtkTest::wait_for(const std::function<bool()>& done, const std::string& what) {
  // The loop sleeps until an event arrives; a periodic wake-up only lets the overall limit be
  // noticed when nothing ever comes. The limit is far above any healthy run.
  constexpr gint64 kLimitUs = 60'000'000;
  gint64 deadline = g_get_monotonic_time() + kLimitUs;
  guint wake = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // The condition is tried before each turn of the loop, so one that already holds returns at
  // once.
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      ADD_FAILURE() << "never happened: " << what;
      ok = false;
      break;
    }
    platform_->iterate(true);
  }
  // The timer repeats until it is removed, so both ways out of the loop pass here; otherwise each
  // wait would leave one more behind.
  g_source_remove(wake);
  return ok;
}

bool GtkTest::wait_painted(AnyWindowHandle window) {
  // The count is taken before the frame is requested, so earlier frames do not satisfy the wait:
  // from 3, it takes a fourth.
  uint64_t before = platform_->painted_frames(window.id());
  if (Window* w = app_->window(window.id())) w->request_frame();
  return wait_for(
      [&] {
        return platform_->painted_frames(window.id()) > before &&
               platform_->x11_window(window.id()) != 0;
      },
      "window painted");
}

std::optional<std::string> GtkTest::run_program(std::vector<std::string> argv,
                                                const std::string& input) {
  // GLib wants a null-terminated array. The pointers lead into argv's own strings, so argv must
  // not change before the spawn call returns.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid;
  int in_fd = -1, out_fd = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch below, which could not
  // collect it otherwise.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                nullptr, nullptr, &pid, &in_fd, &out_fd, nullptr, &error)) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  if (!input.empty()) {
    ssize_t n = write(in_fd, input.data(), input.size());
    (void)n;
  }
  // Closing the pipe is what ends the input for a program that reads to end of file, also when
  // nothing was written.
  close(in_fd);
  // The end of the output and the exit of the program are separate events that come in either
  // order. Waiting for both keeps output still in the pipe from being lost.
  struct State {
    std::string out;
    bool out_done = false, exited = false;
    int status = 0;
  } st;
  GIOChannel* ch = g_io_channel_unix_new(out_fd);
  g_io_channel_set_encoding(ch, nullptr, nullptr);
  // The channel owns out_fd from here on: dropping the last reference closes it.
  g_io_channel_set_close_on_unref(ch, TRUE);
  guint watch = g_io_add_watch(
      ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* c, GIOCondition, gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        char buf[4096];
        // One read per call. If more is waiting the watch fires again, so 10000 bytes take at
        // least three calls; end of file or an error gives no positive count and ends the watch.
        ssize_t n = read(g_io_channel_unix_get_fd(c), buf, sizeof buf);
        if (n > 0) {
          s->out.append(buf, static_cast<size_t>(n));
          return G_SOURCE_CONTINUE;
        }
        s->out_done = true;
        return G_SOURCE_REMOVE;
      },
      &st);
  g_child_watch_add(
      pid,
      [](GPid p, gint status, gpointer data) {
        auto* s = static_cast<State*>(data);
        s->exited = true;
        s->status = status;
        g_spawn_close_pid(p);
      },
      &st);
  bool ok = wait_for([&] { return st.exited && st.out_done; }, argv[0] + " finished");
  // After out_done the callback has already removed its source, and the id is no longer valid.
  if (!st.out_done) g_source_remove(watch);
  g_io_channel_unref(ch);
  // A non-zero exit or death by a signal gives no result, even if the program had printed
  // something.
  if (!ok || !g_spawn_check_wait_status(st.status, nullptr)) return std::nullopt;
  return st.out;
}

// Without G_SPAWN_DO_NOT_REAP_CHILD, GLib sees to the reaping itself, so the caller has no exit
// status to collect.
GPid GtkTest::spawn(std::vector<std::string> argv, int* stdin_fd) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &pid, stdin_fd, nullptr, nullptr, nullptr))
    return 0;
  return pid;
}

bool GtkTest::xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_program(std::move(args)).has_value();
}

GdkPixbuf* GtkTest::screenshot(AnyWindowHandle window, const std::string& name) {
  if (!app_->window(window.id())) return nullptr;
  return screenshot(platform_->x11_window(window.id()), name);
}

std::optional<std::array<int, 4>> placement(unsigned long x11_window) {
  // Null when the server knows no such window. Otherwise it is a reference of our own, to be
  // dropped before returning.
  GdkWindow* gw = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), x11_window);
  if (!gw) return std::nullopt;
  std::array<int, 4> at{0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)};
  gdk_window_get_origin(gw, &at[0], &at[1]);
  g_object_unref(gw);
  return at;
}

GdkPixbuf* own_pixels(unsigned long x11_window, int x, int y, int w, int h) {
  GdkWindow* gw = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), x11_window);
  if (!gw) return nullptr;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gw, x, y, w, h);
  g_object_unref(gw);
  return pixels;
}

GdkPixbuf* GtkTest::screenshot(unsigned long x11_window, const std::string& name) {
  auto at = placement(x11_window);
  if (!at) return nullptr;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), (*at)[0], (*at)[1],
                                               (*at)[2], (*at)[3]);
  std::filesystem::path dir = KIT_GTK_ARTIFACTS;
  if (!window_manager().empty()) dir /= window_manager();
  std::filesystem::create_directories(dir);
  // A failed save is ignored, and the caller still gets the picture, which it must unref.
  if (shot) gdk_pixbuf_save(shot, (dir / (name + ".png")).c_str(), "png", nullptr, nullptr);
  return shot;
}

Rgb pixel(GdkPixbuf* pixbuf, int x, int y) {
  int n = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows can be padded, so the row offset comes from the rowstride and not from the width. With 3
  // channels and a rowstride of 12, pixel (2, 1) starts at byte 12 + 6 = 18.
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * n;
  return {p[0], p[1], p[2]};
}

Rgb screen_pixel(int x, int y) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  // No real pixel has a part of -1, so this marks a point that could not be read.
  if (!shot) return {-1, -1, -1};
  Rgb p = pixel(shot, 0, 0);
  g_object_unref(shot);
  return p;
}

bool near(Rgb a, Rgb b, int tolerance) {
  // Each part is compared by itself: with a tolerance of 8, 128 matches 120 to 136.
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

int count_pixels(GdkPixbuf* pixbuf, int x, int y, int w, int h,
                 const std::function<bool(Rgb)>& match) {
  int count = 0;
  // The rectangle is cut at the right and bottom edges: 10 columns from x 195 in a picture 200
  // wide count as 5. x and y must not be negative, as pixel checks no range.
  for (int j = y; j < y + h && j < gdk_pixbuf_get_height(pixbuf); ++j)
    for (int i = x; i < x + w && i < gdk_pixbuf_get_width(pixbuf); ++i)
      if (match(pixel(pixbuf, i, j))) ++count;
  return count;
}

}  // namespace kit::gtk_test

namespace kit::gtk_test {

void fill_behind_gtk(unsigned long x11_window, Rgb c) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  GC gc = XCreateGC(x, x11_window, 0, nullptr);
  // Packs the parts as 0xRRGGBB, so {255, 128, 0} becomes 0xff8000. That fits a visual with 8 bits
  // a part and red on top.
  XSetForeground(x, gc, static_cast<unsigned long>((c.r << 16) | (c.g << 8) | c.b));
  // The server clips the fill to the window, so an oversized rectangle covers it without asking
  // for its size.
  XFillRectangle(x, x11_window, gc, 0, 0, 0x7fff, 0x7fff);
  // Returns only once the server has handled the fill, so whatever is painted later goes on top of
  // it.
  XSync(x, False);
  XFreeGC(x, gc);
}

GtkWindow* toplevel_titled(const char* title) {
  GtkWindow* found = nullptr;
  // The list belongs to the caller but the windows in it do not, so each step frees one node and
  // moves on. Of several windows with the title, the last in the list is returned.
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0)
      found = GTK_WINDOW(l->data);
  return found;
}

void request_close(unsigned long x11_window) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window root = DefaultRootWindow(x);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x11_window;
  e.xclient.format = 32;
  if (!window_manager().empty()) {
    e.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager, as a user's request
    // The message goes to the root window, where the manager listens with these masks; the window
    // field says which one to close.
    XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the message to the client that created the window.
    XSendEvent(x, x11_window, False, NoEventMask, &e);
  }
  // This only sends the request. The close happens later, so a caller has to wait for its effect.
  XFlush(x);
}

std::optional<std::array<long, 4>> frame_extents(unsigned long x11_window) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<std::array<long, 4>> out;
  if (XGetWindowProperty(x, x11_window, XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 4) {
    // Xlib returns format 32 data as an array of long, even where long has 64 bits, so the cast
    // must not be to a 32-bit type.
    auto* v = reinterpret_cast<long*>(data);
    out = std::array<long, 4>{v[0], v[1], v[2], v[3]};
  }
  if (data) XFree(data);
  return out;
}

bool accepts_input(unsigned long x11_window) {
  XWMHints* hints = XGetWMHints(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), x11_window);
  // The input field means something only when InputHint is set; hints without it, or no hints,
  // count as no.
  bool input = hints && (hints->flags & InputHint) && hints->input;
  if (hints) XFree(hints);
  return input;
}

}  // namespace kit::gtk_test
