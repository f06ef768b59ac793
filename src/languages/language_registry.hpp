#pragma once
// The one process-wide registry of syntax languages, filled once at start-up with the kit's
// built-in languages and shared by every view that highlights text.
#include <memory>

#include "kit/syntax/syntax.hpp"

namespace ulvane::languages {

using LanguageRegistry = kit::syntax::GrammarRegistry;

// Builds the registry with `theme` as its syntax theme and stores it. A second call logs a
// warning and keeps the first registry.
void init_global_language_registry(std::shared_ptr<const kit::syntax::SyntaxTheme> theme);

// The registry, or null (after an error line) before init_global_language_registry.
std::shared_ptr<LanguageRegistry> get_global_language_registry();

}  // namespace ulvane::languages
