#include "kit/gtk/tests/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace kit::gtk_test {

namespace {

pid_t launch(std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// The check window may vanish between the two reads: its BadWindow is not an error here.
int ignore_errors(::Display*, XErrorEvent*) {
  return 0;
}

::Window window_property(::Display* x, ::Window w, Atom name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ::Window out = None;
  if (XGetWindowProperty(x, w, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    out = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return out;
}

// A window manager that is up names a window on the root which names itself.
bool manages_root(::Display* x, Atom check) {
  ::Window w = window_property(x, DefaultRootWindow(x), check);
  if (w == None) return false;
  auto old = XSetErrorHandler(ignore_errors);
  bool alive = window_property(x, w, check) == w;
  XSync(x, False);
  XSetErrorHandler(old);
  return alive;
}

}  // namespace

bool WindowManager::wait_until_managed(::Display* x, unsigned long check, unsigned long cm) {
  // A generous limit for a machine under load; the poll only wakes up to notice it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(manages_root(x, check) && XGetSelectionOwner(x, cm) != None)) {
    for (pid_t* p : {&openbox_, &compositor_}) {
      int status = 0;
      if (*p > 0 && waitpid(*p, &status, WNOHANG) == *p) {
        std::string name = p == &openbox_ ? "openbox" : "xcompmgr";
        bool missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        error_ = missing ? name + " is not installed (scripts/setup installs it)"
                         : name + " ended while starting";
        *p = -1;
      }
    }
    if (!error_.empty() || std::chrono::steady_clock::now() > deadline) return false;
    if (!XPending(x)) {
      pollfd fd{ConnectionNumber(x), POLLIN, 0};
      poll(&fd, 1, 200);
    }
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
    }
  }
  return true;
}

bool WindowManager::start() {
  ::Display* x = XOpenDisplay(nullptr);
  if (!x) {
    error_ = "no X display to manage";
    return false;
  }
  ::Window root = DefaultRootWindow(x);
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  Atom cm = XInternAtom(x, selection.c_str(), False);
  // Both readiness signs arrive as events: the property on the root, the selection's new owner.
  XSelectInput(x, root, PropertyChangeMask);
  int fixes_event = 0, fixes_error = 0;
  if (!XFixesQueryExtension(x, &fixes_event, &fixes_error)) {
    XCloseDisplay(x);
    error_ = "the X server has no XFixes";
    return false;
  }
  XFixesSelectSelectionInput(x, root, cm, XFixesSetSelectionOwnerNotifyMask);
  XSync(x, False);

  // Under heavy load a start now and then never takes the screen: it is ended and made again.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    compositor_ = launch({"xcompmgr"});
    std::vector<std::string> openbox{"openbox", "--sm-disable"};
    // The system's configuration, not whatever the user running the tests keeps.
    if (std::filesystem::exists("/etc/xdg/openbox/rc.xml"))
      openbox.insert(openbox.end(), {"--config-file", "/etc/xdg/openbox/rc.xml"});
    openbox_ = launch(openbox);
    error_.clear();
    if (wait_until_managed(x, check, cm)) break;
    stop();
    if (!error_.empty()) break;  // a missing or failing program does not get better by retrying
    if (attempt == 3) error_ = "openbox and xcompmgr did not take the screen in three tries";
  }
  XCloseDisplay(x);
  if (!error_.empty()) {
    stop();
    return false;
  }
  return true;
}

void WindowManager::stop() {
  end(openbox_);
  end(compositor_);
}

}  // namespace kit::gtk_test
