#pragma once
// Names typed into inline editors are trimmed of Unicode white space at both ends.

#include <string>
#include <string_view>

namespace ulvane::ui::main_window {

std::string trim_white_space(std::string_view text);

}  // namespace ulvane::ui::main_window
