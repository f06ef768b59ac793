/*
 * Tracks the sockets that have a time limit and shuts down those that pass it. Each Deadline
 * enters itself in its watch's list and leaves on destruction, so the watch must outlive it. The
 * connection stores its time without the lock; sweep, called from outside at intervals, compares
 * the times under it.
 */
#include "server/src/http/deadline.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace ulv_server::http {

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Deadline::Deadline(DeadlineWatch& watch, int fd) : watch_(watch), fd_(fd) {
  watch_.add(*this);
}

Deadline::~Deadline() {
  watch_.remove(*this);
}

void Deadline::expires_after(std::chrono::milliseconds limit) {
  auto at = now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  // 0 is reserved for "no deadline", so the stored time is at least 1.
  at_.store(std::max<std::int64_t>(at, 1), std::memory_order_relaxed);
}

std::chrono::milliseconds DeadlineWatch::tick_for(std::chrono::milliseconds shortest) {
  // A limit of 200 ms gives 20 ms; 15 s would give 1500 ms and is cut to 1000.
  return std::clamp(shortest / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
}

void DeadlineWatch::add(Deadline& d) {
  std::lock_guard lock(mutex_);
  d.index_ = live_.size();
  live_.push_back(&d);
}

// Moves the last entry into the gap and corrects its index, so no search is needed: removing A
// from A, B, C leaves C, B.
void DeadlineWatch::remove(Deadline& d) {
  std::lock_guard lock(mutex_);
  Deadline* last = live_.back();
  live_[d.index_] = last;
  last->index_ = d.index_;
  live_.pop_back();
}

std::size_t DeadlineWatch::size() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

std::size_t DeadlineWatch::sweep() {
  const auto now = now_ns();
  std::size_t shut = 0;
  // Under the lock: a registered deadline's socket is still open, so the descriptor is ours.
  std::lock_guard lock(mutex_);
  for (Deadline* d : live_) {
    auto at = d->at_.load(std::memory_order_relaxed);
    if (at == 0 || at > now || d->expired_.load(std::memory_order_relaxed)) continue;
    // Set before the shutdown, so that the connection woken by it already finds expired() true.
    // The flag is not reset, so later sweeps pass this socket over.
    d->expired_.store(true, std::memory_order_release);
    ::shutdown(d->fd_, SHUT_RDWR);
    ++shut;
  }
  return shut;
}

}  // namespace ulv_server::http
