#pragma once
// What a typed key, or a completed sequence, came to: which binding won and whether anything
// took its action. Kept for diagnostics and for tests that press a whole key map.
#include <optional>
#include <string>
#include <vector>

#include "kit/keymap.hpp"

namespace kit {

class App;

struct KeyDispatch {
  std::vector<Keystroke> keys;
  // The winning binding; none when no binding matched.
  std::optional<KeyBinding> binding;
  // A key-down listener took the key before the binding's action was dispatched.
  bool taken_by_key_listener = false;
  // A listener on the focus path, or an application handler, took the action.
  bool handled = false;
};

// The last key press in any of the app's windows that came to an end (the prefix of a
// sequence does not); null before the first.
const KeyDispatch* last_key_dispatch(App& app);

// A predicate as a key map writes it: "SearchWindow > Editor && mode == single_line".
std::string predicate_text(const KeyPredicate& predicate);

}  // namespace kit
