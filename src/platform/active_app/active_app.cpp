/*
 * Asks the X server for the active window, turns that window's properties into an application
 * record, and judges from such a record whether its text selections are to be ignored.
 * X11ActiveAppReader::read connects if needed, calls get_active_app and then checks display_lost_,
 * the flag registered at connect that reports a broken connection. A loss leads to close, which
 * clears the state so that a later read can connect again.
 */
#include "src/platform/active_app/active_app.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "src/logging/logging.hpp"
#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform::active_app {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// non-ASCII bytes are where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The search is case-sensitive and matches inside words, so callers pass lowered text and
// lowercase words.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

// One property of a window as raw items; empty when missing or of another type.
std::string read_property(Display* display, Window window, Atom property, Atom type,
                          int* format_out = nullptr) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 4096 counts 32-bit units, so at most 16384 bytes of the value are read.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &items,
                         &after, &data) != Success ||
      !data) {
    return {};
  }
  std::string out;
  if (actual == type) {
    // Xlib delivers 32-bit items as C longs, whatever the size of long. Where long has 8 bytes,
    // one window id gives 8 bytes here, not 4, which is why callers compare with sizeof(long).
    size_t item_size = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    out.assign(reinterpret_cast<char*>(data), items * item_size);
  }
  if (format_out) *format_out = format;
  XFree(data);
  return out;
}

}  // namespace

bool should_ignore_for_text_selection(const ActiveApp& app, pid_t own_pid) {
  static constexpr std::array<std::string_view, 4> kIgnored = {
      "com.apple.screencapture", "com.apple.ScreenSearch", "com.Snipaste", kOwnBundleId};
  // This comparison is exact, case included; the looser substring tests below work on lowered
  // text.
  if (std::find(kIgnored.begin(), kIgnored.end(), app.bundle_id) != kIgnored.end()) return true;
  if (app.pid && *app.pid == own_pid) return true;  // our own windows
  std::string id = lower(app.bundle_id);
  ULV_DEBUG("ulvane::platform::active_app", "Checking app: {} ({})", app.name, app.bundle_id);
  if (contains_any(id, {"screenshot", "screenrecord", "capture"})) return true;
  return contains_any(lower(app.name), {"screenshot", "screen record", "capture", "snip"});
}

base::Result<ActiveApp> get_active_app(Display* display) {
  Window root = DefaultRootWindow(display);
  Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  std::string raw = read_property(display, root, active_atom, XA_WINDOW);
  if (raw.size() < sizeof(long)) {
    return base::fail(base::ErrorKind::not_found, "No frontmost application found");
  }
  Window window = static_cast<Window>(*reinterpret_cast<const long*>(raw.data()));
  if (window == None) {
    return base::fail(base::ErrorKind::not_found, "No frontmost application found");
  }
  // The application is named by its class, never by the window's title: a title says what
  // the window shows ("snippets.md", a web page), not which program it is.
  ActiveApp app;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    // The class ("firefox", "Gimp"); the instance only when there is no class.
    const char* name = hint.res_class && *hint.res_class ? hint.res_class : hint.res_name;
    // With neither class nor instance, both fields keep their "unknown" defaults. The assignment
    // copies the text, so it has to come before the strings are freed.
    if (name && *name) app.bundle_id = app.name = name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  std::string pid =
      read_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL);
  if (pid.size() >= sizeof(long)) {
    app.pid = static_cast<pid_t>(*reinterpret_cast<const long*>(pid.data()));
  }
  return app;
}

X11ActiveAppReader::~X11ActiveAppReader() {
  close();
}

void X11ActiveAppReader::close() {
  // Lets the destructor run after read has already closed a lost connection.
  if (!display_) return;
  XCloseDisplay(display_);
  x11::forget_display(display_);
  display_ = nullptr;
  // connect does not clear this flag, so it is reset here for the next connection.
  display_lost_ = false;
}

base::Result<void> X11ActiveAppReader::connect() {
  if (display_) return {};
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!display_) {
    return base::fail(base::ErrorKind::io, "cannot open display {}",
                      display_name_.empty() ? "$DISPLAY" : display_name_);
  }
  // The address of the member is handed over, so the object must stay in place while connected;
  // the deleted copy operations ensure that.
  x11::survive_connection_loss(display_, &display_lost_);
  return {};
}

base::Result<ActiveApp> X11ActiveAppReader::read() {
  if (auto connected = connect(); !connected) return std::move(connected).take_error();
  auto app = get_active_app(display_);
  // Tested before the result is used: a request that fails on a broken connection looks like a
  // missing property, and would otherwise be returned as not_found.
  if (display_lost_) {
    close();  // on this thread, the one that found it broken
    return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
  }
  return app;
}

}  // namespace ulvane::platform::active_app
