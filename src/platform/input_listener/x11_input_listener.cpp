/*
 * Records mouse buttons and motion of the whole X server and hands them to a callback on the
 * thread that called listen. That thread polls two descriptors: the data connection, whose replies
 * Xlib passes to on_record, and a pipe that stop writes to. on_record turns each recorded event
 * into an InputEvent and counts held buttons in a RecordState on listen's stack; the count sets
 * how long the next poll may sleep. Set-up and tear-down go over a second connection, because the
 * first is taken up by the recording.
 */
#include "src/platform/input_listener/x11_input_listener.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "src/platform/input_listener/xsettings.hpp"
#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform {
namespace {

// The display is forgotten after the close, not before, because closing a broken connection can
// still report the loss.
struct DisplayCloser {
  void operator()(Display* d) const {
    XCloseDisplay(d);
    x11::forget_display(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Passed to on_record as its closure. The pointers are borrowed from the arguments of listen,
// which outlive the recording.
struct RecordState {
  const X11InputListener::Callback* callback = nullptr;
  const std::function<void()>* on_ready = nullptr;
  int origin_x = 0;
  int origin_y = 0;
  int buttons_down = 0;  // any button, the wheel excluded
};

// The server keeps recorded events in a buffer that it sends only when it next answers any
// client; a release could wait for the next mouse move. While a button is down the listener
// asks for an answer itself at this pace.
constexpr int kNudgeMillis = 1;

// The primary monitor's top-left corner in root coordinates; (0, 0) without RandR monitors.
void primary_origin(Display* display, int& x, int& y) {
  x = y = 0;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return;
  for (int i = 0; i < count; ++i) {
    // The first monitor stands in until a primary one turns up, so a set-up without a primary
    // still gets an origin.
    if (monitors[i].primary || i == 0) {
      x = monitors[i].x;
      y = monitors[i].y;
      if (monitors[i].primary) break;
    }
  }
  XRRFreeMonitors(monitors);
}

void on_record(XPointer closure, XRecordInterceptData* data) {
  auto* state = reinterpret_cast<RecordState*>(closure);
  // The server sends this once when the context is enabled, ahead of any event.
  if (data->category == XRecordStartOfData && state->on_ready && *state->on_ready) {
    (*state->on_ready)();
  }
  // data_len counts units of four bytes: 8 * 4 = 32 is one whole wire event. Shorter data is not
  // read as an event.
  if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    // The top bit only marks events made with SendEvent, so it is masked off before the type is
    // compared.
    int type = event->u.u.type & 0x7F;
    InputEvent out;
    // With the primary monitor at (1920, 0), a root position of (2000, 50) becomes (80, 50);
    // points to the left of that monitor come out negative.
    out.x = event->u.keyButtonPointer.rootX - state->origin_x;
    out.y = event->u.keyButtonPointer.rootY - state->origin_y;
    out.time = std::chrono::system_clock::now();
    bool deliver = true;
    // The middle button is counted here although it is not delivered below: its events wait in the
    // server's buffer like the others.
    if ((type == ButtonPress || type == ButtonRelease) && event->u.u.detail <= Button3) {
      state->buttons_down += type == ButtonPress ? 1 : -1;
      // A button already down when recording began sends a release without a press. Left at -1,
      // the count would miss the next press and the nudging would not start.
      if (state->buttons_down < 0) state->buttons_down = 0;
    }
    if (type == ButtonPress || type == ButtonRelease) {
      out.kind = type == ButtonPress ? InputEventKind::ButtonDown : InputEventKind::ButtonUp;
      switch (event->u.u.detail) {
        case Button1:
          out.button = MouseButton::Left;
          break;
        case Button3:
          out.button = MouseButton::Right;
          break;
        default:
          deliver = false;
          break;  // middle button and the wheel
      }
    } else if (type == MotionNotify) {
      out.kind = InputEventKind::PointerMoved;
    } else {
      deliver = false;
    }
    if (deliver) (*state->callback)(out);
  }
  // Every block must be given back, whether or not it led to a callback.
  XRecordFreeData(data);
}

}  // namespace

X11InputListener::X11InputListener(std::string display_name)
    : display_name_(std::move(display_name)) {
  // Non-blocking, so that the drain loop in listen ends when the pipe is empty and stop does not
  // hang on a full one. If the pipe cannot be made, both ends stay -1 and listen reports it.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

X11InputListener::~X11InputListener() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void X11InputListener::stop() {
  // The byte stays in the pipe until a listen call drains it, which is why a stop made beforehand
  // ends the next listen.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

base::Result<void> X11InputListener::listen(const Callback& callback,
                                            const std::function<void()>& on_ready) {
  if (wake_[0] < 0) return base::fail(base::ErrorKind::io, "no wake-up pipe");
  const char* name = display_name_.empty() ? nullptr : display_name_.c_str();
  // Declared before the connections: closing a broken one still sets them.
  bool lost = false;
  bool control_lost = false;
  // Recording takes two connections: one to control the context, one that carries the data.
  DisplayPtr control(XOpenDisplay(name));
  DisplayPtr data(XOpenDisplay(name));
  if (!control || !data) {
    return base::fail(base::ErrorKind::io, "cannot open display {}", name ? name : "$DISPLAY");
  }
  x11::survive_connection_loss(control.get(), &control_lost);
  x11::survive_connection_loss(data.get(), &lost);
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(control.get(), &major, &minor)) {
    return base::fail(base::ErrorKind::not_found, "the X server has no RECORD extension");
  }

  RecordState state;
  state.callback = &callback;
  state.on_ready = &on_ready;
  primary_origin(control.get(), state.origin_x, state.origin_y);
  // Cleared first, so a second listen does not keep a value from a desktop that no longer gives
  // one.
  double_click_.reset();
  if (auto ms = read_xsettings_int(control.get(), "Net/DoubleClickTime"); ms && *ms > 0) {
    double_click_ = std::chrono::milliseconds(*ms);
  }

  XRecordRange* range = XRecordAllocRange();
  if (!range) return base::fail(base::ErrorKind::io, "cannot allocate a record range");
  // The core event codes run ButtonPress 4, ButtonRelease 5, MotionNotify 6, so this range holds
  // exactly the three types that on_record handles.
  range->device_events.first = ButtonPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control.get(), 0, &clients, 1, &range, 1);
  XFree(range);
  if (!context) return base::fail(base::ErrorKind::io, "cannot create a record context");
  // The context is created on one connection and enabled on the other. The server must have
  // handled the creation before the second connection names the context.
  XSync(control.get(), False);
  // The asynchronous form returns at once and leaves the reading to the poll loop; the plain call
  // would block here until the context is disabled.
  if (!XRecordEnableContextAsync(data.get(), context, on_record,
                                 reinterpret_cast<XPointer>(&state))) {
    XRecordFreeContext(control.get(), context);
    return base::fail(base::ErrorKind::io, "cannot enable the record context");
  }

  base::Result<void> result;
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(data.get()), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // With no button down the wait has no limit, so an idle mouse costs no wake-ups.
    int n = ::poll(fds, 2, state.buttons_down > 0 ? kNudgeMillis : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      XSync(control.get(), False);  // a request without an answer would not do
      continue;
    }
    if (n < 0) {
      result = base::fail(base::ErrorKind::io, "poll: {}", std::strerror(errno));
      break;
    }
    if (fds[1].revents) {
      char drain[16];
      // Takes all waiting bytes, so several stop calls end one listen and not the next one too.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      break;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) lost = true;
    // Reading the replies can itself discover a broken connection and set the flag, so it is
    // tested again right after.
    if (!lost) XRecordProcessReplies(data.get());
    if (lost) {
      result = base::fail(base::ErrorKind::io, "the connection to the X server was lost");
      break;
    }
  }
  // After a loss no more requests may be sent; the context went with the connections.
  if (!lost) {
    XRecordDisableContext(control.get(), context);
    XRecordFreeContext(control.get(), context);
    XSync(control.get(), False);
  }
  return result;
}

}  // namespace ulvane::platform
