#pragma once
// The main window's logger, named after its module so a filter can pick it out.

#include "src/api/log.hpp"

namespace ulvane::ui::main_window {

inline std::shared_ptr<spdlog::logger> main_window_log() {
  return api::named_logger("ulvane::ui::main_window");
}

}  // namespace ulvane::ui::main_window
