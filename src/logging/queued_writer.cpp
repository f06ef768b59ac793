/*
 * Moves lines from logging threads to one thread that alone uses the file after construction. push
 * and run share the queue and its counters under mutex_; wake_ signals new work or the stop, and
 * written_ signals finished batches.
 */
#include "src/logging/queued_writer.hpp"

namespace ulvane::logging {

QueuedWriter::QueuedWriter(std::unique_ptr<DailyFile> file, size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
  thread_ = std::thread([this] { run(); });
}

QueuedWriter::~QueuedWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The limit counts waiting lines only, not the batch being written.
bool QueuedWriter::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(line));
    ++accepted_;
  }
  wake_.notify_one();
  return true;
}

void QueuedWriter::flush() {
  std::unique_lock lock(mutex_);
  // Lines accepted during the wait are waited for as well.
  written_.wait(lock, [this] { return done_ == accepted_; });
}

uint64_t QueuedWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void QueuedWriter::run() {
  std::deque<std::string> batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stops only on an empty queue, so lines queued before destruction are still written.
    if (queue_.empty() && stopping_) break;
    // Taking the whole queue at once lets the disk work run without the lock. batch must be empty
    // here, or old lines would return to the queue.
    batch.swap(queue_);
    lock.unlock();
    for (const auto& line : batch) file_->write(line);
    file_->flush();
    size_t count = batch.size();
    batch.clear();
    lock.lock();
    // Counted only after the file flush, so flush() cannot return early.
    done_ += count;
    written_.notify_all();
  }
}

}  // namespace ulvane::logging
