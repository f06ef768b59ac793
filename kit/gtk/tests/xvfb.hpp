#pragma once
// An Xvfb of the caller's own on a free display: -displayfd reports the number once the server
// accepts clients, so nothing waits for a time.
#include <sys/types.h>

#include <string>

namespace kit::gtk_test {

class Xvfb {
 public:
  // Starts the server and points DISPLAY at it; false with `error()` set when it cannot.
  bool start();
  void stop();
  ~Xvfb() { stop(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_ = "not started";
  pid_t pid_ = -1;
};

}  // namespace kit::gtk_test
