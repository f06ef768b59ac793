#pragma once
// Deadlines for connections without a timer per read or write. Arming an Asio timer per
// operation takes the reactor's one timer lock and reprograms its timer descriptor, which costs
// more than a small request itself once every I/O thread does it. Here a connection only writes
// the time its current operation must end by; a sweep that runs a few times per shortest
// deadline shuts down the socket of every connection past its time, which ends the pending
// operation at once, on the connection's own thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ulv_server::http {

class DeadlineWatch;

// The deadline of one connection's socket, registered with the watch while it lives. Must be
// destroyed before the socket is closed (the sweep may shut the descriptor down until then).
class Deadline {
 public:
  Deadline(DeadlineWatch& watch, int fd);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void expires_after(std::chrono::milliseconds limit);
  void expires_never() { at_.store(0, std::memory_order_relaxed); }
  // True once the sweep shut the socket down for this deadline.
  bool expired() const { return expired_.load(std::memory_order_acquire); }

 private:
  friend class DeadlineWatch;
  DeadlineWatch& watch_;
  const int fd_;
  std::size_t index_ = 0;            // place in the watch's list
  std::atomic<std::int64_t> at_{0};  // steady-clock nanoseconds; 0: none
  std::atomic<bool> expired_{false};
};

class DeadlineWatch {
 public:
  // How often to sweep so that no deadline of `shortest` overshoots by more than a tenth.
  static std::chrono::milliseconds tick_for(std::chrono::milliseconds shortest);

  // Shuts down the socket of every connection past its deadline; returns how many.
  std::size_t sweep();
  std::size_t size() const;

 private:
  friend class Deadline;
  void add(Deadline& d);
  void remove(Deadline& d);

  mutable std::mutex mutex_;
  std::vector<Deadline*> live_;
};

}  // namespace ulv_server::http
