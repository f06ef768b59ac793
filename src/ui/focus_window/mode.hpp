#pragma once
// The focus window's three modes, saved by name under "focus_window_mode".

#include <optional>
#include <string_view>

namespace ulvane::ui::focus_window {

enum class FocusWindowMode : unsigned char { Opaque = 0, TransparentWithDodge = 1, HotCorner = 2 };

std::string_view mode_name(FocusWindowMode mode);
std::optional<FocusWindowMode> parse_mode(std::string_view name);

}  // namespace ulvane::ui::focus_window
