#pragma once
// Loggers of the backend, named after their targets so a filter can pick them out.

#include "src/api/log.hpp"

namespace ulvane::backend {

inline std::shared_ptr<spdlog::logger> cell_log() {
  return api::named_logger("ulvane::backend::cell");
}
inline std::shared_ptr<spdlog::logger> manager_log() {
  return api::named_logger("ulvane::backend::cell_manager");
}
inline std::shared_ptr<spdlog::logger> creation_log() {
  return api::named_logger("cell_creation");
}

}  // namespace ulvane::backend
