#include "server/src/queries/log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace ulv_server::queries {

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto fallback = spdlog::default_logger();
  auto created =
      std::make_shared<spdlog::logger>(target, fallback->sinks().begin(), fallback->sinks().end());
  created->set_level(fallback->level());
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Registered elsewhere in the meantime; use that one.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return created;
}

}  // namespace ulv_server::queries
