/*
 * Diverts Xlib's process-wide error hooks for chosen displays and passes everything else to the
 * handlers found at installation. A trap holds trap_mutex from constructor to destructor, so the
 * recorded state belongs to one trap at a time, and a thread must not open a second inside the
 * first. Connection loss is tracked apart, under io_mutex.
 */
#include "src/platform/x11/x11_errors.hpp"

#include <mutex>
#include <set>

namespace ulvane::platform::x11 {
namespace {

std::mutex trap_mutex;  // one trap at a time: the handler is process-wide
Display* trapped_display = nullptr;
int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  if (display == trapped_display) {
    if (trapped_error == 0) trapped_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

std::mutex io_mutex;
std::multiset<Display*>
    surviving;  // a closed display's address may come back  // guarded by io_mutex
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(io_mutex);
    if (surviving.count(display)) return 0;  // the exit handler below takes over
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

void mark_lost(Display*, void* lost) {
  *static_cast<bool*>(lost) = true;
}

}  // namespace

void survive_connection_loss(Display* display, bool* lost) {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_io_handler = XSetIOErrorHandler(on_io_error); });
  {
    std::lock_guard lock(io_mutex);
    surviving.insert(display);
  }
  XSetIOErrorExitHandler(display, mark_lost, lost);
}

void forget_display(Display* display) {
  std::lock_guard lock(io_mutex);
  // Erases one registration, not all equal ones: a new display at the same address keeps its own
  // entry.
  if (auto it = surviving.find(display); it != surviving.end()) surviving.erase(it);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  trap_mutex.lock();
  trapped_display = display;
  trapped_error = 0;
  previous_handler = XSetErrorHandler(record_error);
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests still in flight must arrive while record_error is installed; otherwise they
  // would reach the previous handler.
  XSync(display_, False);
  XSetErrorHandler(previous_handler);
  trapped_display = nullptr;
  trap_mutex.unlock();
}

int ErrorTrap::sync() {
  XSync(display_, False);
  // The code stays set for the trap's whole life, so later calls return it again.
  return trapped_error;
}

}  // namespace ulvane::platform::x11
