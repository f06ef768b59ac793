#include "src/api/log.hpp"

#include <mutex>

namespace ulvane::api {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto logger = spdlog::get(name)) return logger;
  auto logger = spdlog::default_logger()->clone(name);
  spdlog::register_logger(logger);
  return logger;
}

std::shared_ptr<spdlog::logger> api_log() {
  return named_logger("ulvane::api");
}

std::shared_ptr<spdlog::logger> subscriber_log() {
  return named_logger("ulvane::api::event_subscriber");
}

}  // namespace ulvane::api
