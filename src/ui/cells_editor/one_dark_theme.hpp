#pragma once
// The fixed syntax colours of text being edited in a cell (Markdown, SQL, code), after the
// One Dark Pro palette. Rendered rows use the application theme's colours instead.

#include <memory>

#include "kit/syntax/theme.hpp"

namespace ulvane::ui::cells_editor {

std::shared_ptr<const kit::syntax::SyntaxTheme> create_one_dark_pro_syntax_theme();

}  // namespace ulvane::ui::cells_editor
