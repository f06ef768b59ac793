#pragma once
// A compositing window manager on the tests' X server: openbox with xcompmgr. Starting it waits
// until openbox manages the root window (_NET_SUPPORTING_WM_CHECK names a live window that
// names itself) and xcompmgr owns the compositing selection; it never waits for a time.
#include <sys/types.h>

#include <string>

struct _XDisplay;

namespace kit::gtk_test {

class WindowManager {
 public:
  // On the display of DISPLAY. False with `error()` set when either cannot start.
  bool start();
  void stop();
  ~WindowManager() { stop(); }
  const std::string& error() const { return error_; }

 private:
  // Until openbox manages the root and xcompmgr owns the selection, either ends, or half a
  // minute passes (false).
  bool wait_until_managed(_XDisplay* x, unsigned long check, unsigned long cm);

  std::string error_ = "not started";
  pid_t openbox_ = -1;
  pid_t compositor_ = -1;
};

}  // namespace kit::gtk_test
