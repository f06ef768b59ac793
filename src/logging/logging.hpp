#pragma once
// Process-wide logging: every line goes through one filter to standard output (coloured) and
// to a daily file in the data folder's logs/ directory, written by a thread of its own.
//
// Targets are module paths and are spdlog logger names: log with
//   ULV_INFO("ulvane::app::state", "opened {}", id);
// or keep `ulvane::logging::logger("ulvane::app::state")`. Loggers other code registers with
// spdlog before start-up, and spdlog's default logger, are routed through the same pipeline.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "base/result.hpp"
#include "src/logging/daily_file.hpp"
#include "src/logging/filter.hpp"
#include "src/logging/queued_writer.hpp"

namespace ulvane::logging {

struct PipelineOptions {
  LogFilter filter;
  std::filesystem::path log_dir;
  std::FILE* console = stdout;
  Clock clock = [] { return std::chrono::system_clock::now(); };
  size_t queue_capacity = QueuedWriter::kDefaultCapacity;
};

// The filter, the console and file outputs, and the file's writer thread.
class Pipeline {
 public:
  // Fails when the day's log file cannot be opened.
  static base::Result<std::unique_ptr<Pipeline>> create(PipelineOptions options);

  // A logger for `target` on this pipeline (not registered anywhere).
  std::shared_ptr<spdlog::logger> make_logger(const std::string& target) const;
  const std::shared_ptr<spdlog::sinks::sink>& sink() const { return sink_; }
  const LogFilter& filter() const { return filter_; }
  // Waits until the file holds every line accepted so far.
  void flush_file() { writer_->flush(); }

 private:
  Pipeline() = default;
  LogFilter filter_;
  std::shared_ptr<QueuedWriter> writer_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

// Installs the pipeline for the whole process, once; a second call ends the process. Uses the
// stored configuration's data folder, or a folder in the temporary directory without one.
void init_tracing();

// Waits until the log file holds every line logged so far (for a process about to end).
void flush();

// The logger of a target; loggers made before init_tracing are rewired by it.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// A path as text between double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quoted(std::string_view text);

}  // namespace ulvane::logging

#define ULV_LOG(target, level, ...)                                                        \
  ::ulvane::logging::logger(target)->log(                                                  \
      ::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, level, \
      __VA_ARGS__)
#define ULV_ERROR(target, ...) ULV_LOG(target, ::spdlog::level::err, __VA_ARGS__)
#define ULV_WARN(target, ...) ULV_LOG(target, ::spdlog::level::warn, __VA_ARGS__)
#define ULV_INFO(target, ...) ULV_LOG(target, ::spdlog::level::info, __VA_ARGS__)
#define ULV_DEBUG(target, ...) ULV_LOG(target, ::spdlog::level::debug, __VA_ARGS__)
#define ULV_TRACE(target, ...) ULV_LOG(target, ::spdlog::level::trace, __VA_ARGS__)
