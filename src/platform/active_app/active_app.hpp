#pragma once
// The application in front, and whether its selections are ours to capture. On X11 the
// window manager names the active window; its WM_CLASS names the application, as bundle
// identifier and as name.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

typedef struct _XDisplay Display;

namespace ulvane::platform::active_app {

inline constexpr const char* kUnknownBundleId = "unknown.bundle.id";
inline constexpr const char* kUnknownName = "Unknown App";
inline constexpr const char* kOwnBundleId = "com.ulvane.app";

struct ActiveApp {
  std::string bundle_id = kUnknownBundleId;
  std::string name = kUnknownName;
  std::optional<pid_t> pid;  // from _NET_WM_PID, when the window says
};

// Screen-capture tools and this program itself (by identifier or by process).
bool should_ignore_for_text_selection(const ActiveApp& app, pid_t own_pid);

// Reads _NET_ACTIVE_WINDOW, its WM_CLASS and _NET_WM_PID.
base::Result<ActiveApp> get_active_app(Display* display);

// The application in front, read on a connection of its own: opened at the first use, and
// again at the use after the X server was lost. Used from one thread.
class X11ActiveAppReader {
 public:
  explicit X11ActiveAppReader(std::string display_name) : display_name_(std::move(display_name)) {}
  X11ActiveAppReader(const X11ActiveAppReader&) = delete;
  X11ActiveAppReader& operator=(const X11ActiveAppReader&) = delete;
  ~X11ActiveAppReader();

  // Opens the connection unless one is open.
  base::Result<void> connect();
  // A read that finds the connection lost closes it and fails.
  base::Result<ActiveApp> read();

 private:
  void close();

  std::string display_name_;
  Display* display_ = nullptr;
  bool display_lost_ = false;  // set by Xlib
};

}  // namespace ulvane::platform::active_app
