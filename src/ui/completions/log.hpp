#pragma once
// Loggers of the completion providers and actions, named after their modules.

#include "src/api/log.hpp"

namespace ulvane::ui::completions {

inline std::shared_ptr<spdlog::logger> command_log() {
  return api::named_logger("ulvane::ui::editor::command_completion");
}
inline std::shared_ptr<spdlog::logger> combined_log() {
  return api::named_logger("ulvane::ui::editor::combined_completion");
}
inline std::shared_ptr<spdlog::logger> cell_link_log() {
  return api::named_logger("ulvane::ui::editor::ulvane_cell_completion");
}
inline std::shared_ptr<spdlog::logger> actions_log() {
  return api::named_logger("ulvane::ui::cells_editor::cells_editor::completions");
}

}  // namespace ulvane::ui::completions
