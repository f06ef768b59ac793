#include "src/api/log.hpp"

#include <mutex>
#include <unordered_map>

namespace ulvane::api {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  // Never destroyed: the event subscriber's detached thread may still log while the process's
  // statics (spdlog's registry among them) are torn down at exit, so a logger once made is
  // found here without the registry.
  static auto* mutex = new std::mutex;
  static auto* made = new std::unordered_map<std::string, std::shared_ptr<spdlog::logger>>;
  std::lock_guard lock(*mutex);
  if (auto found = made->find(name); found != made->end()) return found->second;
  auto logger = spdlog::get(name);
  if (!logger) {
    logger = spdlog::default_logger()->clone(name);
    spdlog::register_logger(logger);
  }
  made->emplace(name, logger);
  return logger;
}

std::shared_ptr<spdlog::logger> api_log() {
  return named_logger("ulvane::api");
}

std::shared_ptr<spdlog::logger> subscriber_log() {
  return named_logger("ulvane::api::event_subscriber");
}

}  // namespace ulvane::api
