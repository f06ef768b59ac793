/*
 * Both directions use one table: parsing compares a name with what mode_name gives for each mode,
 * so saved names and parsed names cannot drift apart.
 */
#include "src/ui/focus_window/mode.hpp"

namespace ulvane::ui::focus_window {

std::string_view mode_name(FocusWindowMode mode) {
  switch (mode) {
    case FocusWindowMode::Opaque:
      return "opaque";
    case FocusWindowMode::TransparentWithDodge:
      return "transparent_with_dodge";
    case FocusWindowMode::HotCorner:
      return "hot_corner";
  }
  return "opaque";
}

std::optional<FocusWindowMode> parse_mode(std::string_view name) {
  for (auto mode : {FocusWindowMode::Opaque, FocusWindowMode::TransparentWithDodge,
                    FocusWindowMode::HotCorner}) {
    // Exact match only; "Opaque" or an empty name gives none.
    if (mode_name(mode) == name) return mode;
  }
  return std::nullopt;
}

}  // namespace ulvane::ui::focus_window
