#include "src/platform/selection/x11_primary_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ulvane::platform {
namespace {

constexpr long kMaxTextBytes = 1 << 20;  // longer selections are not read (no INCR)

}  // namespace

base::Result<std::unique_ptr<X11PrimarySelection>> X11PrimarySelection::open(
    const std::string& display_name) {
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  std::unique_ptr<X11PrimarySelection> self(new X11PrimarySelection());
  self->display_ = XOpenDisplay(name);
  if (!self->display_) {
    return base::fail(base::ErrorKind::io, "cannot open display {}", name ? name : "$DISPLAY");
  }
  int error_base = 0;
  if (!XFixesQueryExtension(self->display_, &self->xfixes_event_base_, &error_base)) {
    return base::fail(base::ErrorKind::not_found, "the X server has no XFIXES extension");
  }
  Display* d = self->display_;
  self->window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XFixesSelectSelectionInput(d, self->window_, XA_PRIMARY,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);
  if (::pipe2(self->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::fail(base::ErrorKind::io, "pipe: {}", std::strerror(errno));
  }
  self->thread_ = std::thread([p = self.get()] { p->run(); });
  return self;
}

X11PrimarySelection::~X11PrimarySelection() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "q", 1);
    thread_.join();
  }
  if (display_) XCloseDisplay(display_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

base::Result<std::string> X11PrimarySelection::read_text_since(Clock::time_point since,
                                                               std::chrono::milliseconds settle,
                                                               std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, Clock::now() + settle,
                           [&] { return last_owner_change_ && *last_owner_change_ >= since; })) {
    return base::fail(base::ErrorKind::not_found, "no new selection since the gesture began");
  }
  request_ = true;
  answer_.reset();
  (void)!::write(wake_[1], "r", 1);
  if (!changed_.wait_until(lock, deadline, [&] { return answer_.has_value(); })) {
    request_ = false;
    return base::fail(base::ErrorKind::io, "the selection owner did not answer in time");
  }
  auto answer = std::move(*answer_);
  answer_.reset();
  return answer;
}

void X11PrimarySelection::run() {
  Display* d = display_;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom target_property = XInternAtom(d, "ULVANE_PRIMARY", False);
  Atom incr = XInternAtom(d, "INCR", False);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
        std::lock_guard lock(mutex_);
        last_owner_change_ = Clock::now();
        changed_.notify_all();
      } else if (event.type == SelectionNotify) {
        base::Result<std::string> answer = base::fail(base::ErrorKind::not_found, "no text");
        if (event.xselection.property != None) {
          Atom type = None;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(d, window_, target_property, 0, kMaxTextBytes / 4, True,
                                 AnyPropertyType, &type, &format, &items, &after,
                                 &data) == Success) {
            if (type == incr || after > 0) {
              answer = base::fail(base::ErrorKind::invalid, "the selection is too large");
            } else if (format == 8 && data) {
              answer = std::string(reinterpret_cast<char*>(data), items);
            }
            if (data) XFree(data);
          }
        }
        std::lock_guard lock(mutex_);
        if (request_) {
          request_ = false;
          answer_ = std::move(answer);
          changed_.notify_all();
        }
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
    if (fds[1].revents & POLLIN) {
      char bytes[16];
      ssize_t n = ::read(wake_[0], bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == 'q') return;
        XConvertSelection(d, XA_PRIMARY, utf8, target_property, window_, CurrentTime);
        XFlush(d);
      }
    }
  }
}

}  // namespace ulvane::platform
