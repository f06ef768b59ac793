#pragma once
// The focus window's saved roots, stored as application data under "focus_window_config".
// Older clients stored one id per root ("root_ids"); those read as one-element paths.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace ulvane::backend {

struct FocusWindowConfig {
  std::vector<std::vector<base::Uuid>> root_paths;
  std::optional<std::vector<base::Uuid>> root_ids;

  static base::Result<FocusWindowConfig> from_json(std::string_view text);
  base::Result<std::string> to_json() const;
  std::vector<std::vector<base::Uuid>> get_root_paths() const;
};

}  // namespace ulvane::backend
