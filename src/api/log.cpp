#include "src/api/log.hpp"

#include <mutex>

namespace ulvane::api {

namespace {

// A registered logger of that name, or a copy of the default logger (same sinks, level and
// pattern) registered under it.
std::shared_ptr<spdlog::logger> named(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto logger = spdlog::get(name)) return logger;
  auto logger = spdlog::default_logger()->clone(name);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> api_log() {
  return named("ulvane::api");
}

std::shared_ptr<spdlog::logger> subscriber_log() {
  return named("ulvane::api::event_subscriber");
}

}  // namespace ulvane::api
