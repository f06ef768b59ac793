/*
 * Captures what a spdlog logger writes by attaching an extra in-memory sink to it, and detaches
 * that sink when the object goes. The logger is opened to trace level meanwhile, and its former
 * level comes back at the end. The ring buffer holds the latest 1000 lines, and reading them does
 * not empty it.
 */
#pragma once
// Collects the lines a named logger writes while the capture lives.

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace ulvane::api::testing {

class LogCapture {
 public:
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger)
      : logger_(std::move(logger)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        old_level_(logger_->level()) {
    // Set on this sink alone, so the logger's other sinks keep their own format.
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    std::erase(sinks, sink_);
    logger_->set_level(old_level_);
  }

  // Lines as "<level> <text>", e.g. "warning SSE connection error: ...".
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

 private:
  // Must stay declared before old_level_, whose initializer calls logger_->level().
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

}  // namespace ulvane::api::testing
