#pragma once
// The cells editor's logger, named after its module so a filter can pick it out.

#include "src/api/log.hpp"

namespace ulvane::ui::cells_editor {

inline std::shared_ptr<spdlog::logger> editor_log() {
  return api::named_logger("ulvane::ui::cells_editor");
}

}  // namespace ulvane::ui::cells_editor
