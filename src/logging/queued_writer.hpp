#pragma once
// Hands log lines to one writer thread through a bounded queue. A full queue drops the line:
// logging never blocks the caller on the disk.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "src/logging/daily_file.hpp"

namespace ulvane::logging {

class QueuedWriter {
 public:
  static constexpr size_t kDefaultCapacity = 128'000;

  QueuedWriter(std::unique_ptr<DailyFile> file, size_t capacity = kDefaultCapacity);
  // Writes what is queued, then stops the thread.
  ~QueuedWriter();
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // False when the line was dropped.
  bool push(std::string line);
  // Waits until every accepted line is in the file.
  void flush();

  uint64_t dropped() const;

 private:
  void run();

  std::unique_ptr<DailyFile> file_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  uint64_t accepted_ = 0;
  uint64_t done_ = 0;
  uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ulvane::logging
