/*
 * Lets other threads read a selection while one thread keeps the X connection. open() prepares the
 * display, window and pipe, then starts run() and leaves the display to it. read() stores a
 * request under mutex_, writes a byte to the pipe and sleeps on changed_; serve_request() does the
 * transfer and stores the answer under the same mutex. Owner changes reach on_event() both between
 * transfers and during them.
 */
#include "src/platform/x11/selection_reader.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/platform/x11/event_loop.hpp"
#include "src/platform/x11/x11_errors.hpp"

namespace ulvane::platform::x11 {

base::Result<std::unique_ptr<SelectionReader>> SelectionReader::open(
    const std::string& display_name, const std::string& selection) {
  const char* name = display_name.empty() ? nullptr : display_name.c_str();
  // An early return below destroys the half-built reader: its thread is not joinable, so the
  // destructor itself closes the display.
  std::unique_ptr<SelectionReader> self(new SelectionReader());
  self->display_ = XOpenDisplay(name);
  if (!self->display_) {
    return base::fail(base::ErrorKind::io, "cannot open display {}", name ? name : "$DISPLAY");
  }
  Display* d = self->display_;
  survive_connection_loss(d, &self->xlib_lost_);
  int error_base = 0;
  if (!XFixesQueryExtension(d, &self->xfixes_event_base_, &error_base)) {
    return base::fail(base::ErrorKind::not_found, "the X server has no XFIXES extension");
  }
  self->selection_ = XInternAtom(d, selection.c_str(), False);
  self->property_ = XInternAtom(d, "ULVANE_SELECTION", False);
  self->window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, self->window_, PropertyChangeMask);  // pieces of INCR transfers
  XFixesSelectSelectionInput(d, self->window_, self->selection_,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // The round trip makes the server act on the requests above, so owner changes after open()
  // returns are reported.
  XSync(d, False);
  if (self->xlib_lost_) {
    return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
  }
  if (::pipe2(self->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::fail(base::ErrorKind::io, "pipe: {}", std::strerror(errno));
  }
  self->thread_ = std::thread([p = self.get()] { p->run(); });
  return self;
}

SelectionReader::~SelectionReader() {
  // A thread that ended after a loss is still joinable and must be joined. The byte then stays in
  // the pipe, whose read end is still open here, so the write raises no SIGPIPE.
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "q", 1);
    thread_.join();
  }
  if (display_) {  // the thread never ran
    XCloseDisplay(display_);
    forget_display(display_);
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

bool SelectionReader::wait_for_owner_change(Clock::time_point since, Clock::time_point until) {
  std::unique_lock lock(mutex_);
  // A change seen before the call counts too: with the last one at 100 ms, a `since` of 90 returns
  // at once, while 110 waits for another.
  return changed_.wait_until(lock, until, [&] { return last_change_ && *last_change_ >= since; });
}

base::Result<SelectionData> SelectionReader::read(const std::string& target, std::size_t max_bytes,
                                                  std::chrono::milliseconds timeout) {
  std::lock_guard one_at_a_time(read_mutex_);
  std::unique_lock lock(mutex_);
  if (ended_) return base::fail(base::ErrorKind::io, "the connection to the X server was lost");
  request_ = Request{target, max_bytes, Clock::now() + timeout};
  answer_.reset();
  (void)!::write(wake_[1], "r", 1);
  // The thread answers by the deadline; the margin covers a thread that is slow to wake.
  changed_.wait_until(lock, Clock::now() + timeout + std::chrono::seconds(5),
                      [&] { return answer_.has_value() || ended_; });
  request_.reset();
  if (!answer_) {
    return base::fail(base::ErrorKind::io, ended_ ? "the connection to the X server was lost"
                                                  : "the selection owner did not answer in time");
  }
  auto answer = std::move(*answer_);
  answer_.reset();
  return answer;
}

base::Result<std::vector<std::string>> SelectionReader::targets(std::chrono::milliseconds timeout) {
  // In a single property the limit counts four bytes per atom, so it allows 16384 atoms; a longer
  // list gives an empty result and no error.
  auto answer = read("TARGETS", 64 * 1024, timeout);
  if (!answer) return std::move(answer).take_error();
  // The atoms' names need the connection: the reader's thread looked them up.
  std::lock_guard lock(mutex_);
  return std::move(target_names_);
}

void SelectionReader::on_event(XEvent& event) {
  if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
    // mutex_ is not recursive, and this also runs inside read_selection() as `other_event`, so
    // serve_request() must not hold it during the transfer.
    std::lock_guard lock(mutex_);
    last_change_ = Clock::now();
    ++changes_;
    changed_.notify_all();
  }
}

void SelectionReader::serve_request() {
  std::optional<Request> request;
  {
    std::lock_guard lock(mutex_);
    request = request_;
  }
  if (!request) return;  // the reader gave up already
  TransferLimits limits;
  limits.max_bytes = request->max_bytes;
  limits.deadline = request->deadline;
  // The transfer polls this descriptor but does not read it, so a 'q' that cuts it short is still
  // there for the event loop, which then stops.
  limits.abort_fd = wake_[0];
  limits.lost = &xlib_lost_;
  limits.other_event = [this](XEvent& e) { on_event(e); };
  Atom target = XInternAtom(display_, request->target.c_str(), False);
  auto answer = read_selection(display_, window_, selection_, target, property_, limits);
  std::vector<std::string> names;
  if (answer && request->target == "TARGETS") names = target_names(display_, *answer);
  std::lock_guard lock(mutex_);
  if (!request_) return;
  target_names_ = std::move(names);
  answer_ = std::move(answer);
  changed_.notify_all();
}

void SelectionReader::run() {
  LoopHandlers handlers;
  handlers.on_event = [this](XEvent& e) { on_event(e); };
  handlers.on_wake = [this](char byte) {
    if (byte == 'q') return false;
    serve_request();
    return true;
  };
  run_event_loop(display_, xlib_lost_, wake_[0], handlers);
  // Closed here: after a loss only this thread may touch the display.
  XCloseDisplay(display_);
  forget_display(display_);
  display_ = nullptr;
  std::lock_guard lock(mutex_);
  // Set under the mutex, so that a read() between testing its condition and going to sleep cannot
  // miss the wake-up. A plain stop sets it as well as a loss.
  ended_ = true;
  changed_.notify_all();
}

}  // namespace ulvane::platform::x11
