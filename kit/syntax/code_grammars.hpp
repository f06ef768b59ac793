#pragma once
// The grammars of code in fenced blocks (JSON, YAML, shell, Python, ...), part of the
// built-in set of syntax.hpp.
#include <vector>

#include "kit/syntax/syntax.hpp"

namespace kit::syntax {

std::vector<GrammarInfo> code_grammars();

}  // namespace kit::syntax
