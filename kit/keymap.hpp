#pragma once
// The application's key map: bindings of keystroke sequences to actions under context
// predicates. Where several bindings match, the one whose context lies deeper in the
// focused element's context stack wins; among equally deep ones, the later one.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/action.hpp"
#include "kit/key_context.hpp"
#include "kit/keystroke.hpp"

namespace kit {

class KeyBinding {
 public:
  // Literal key maps are fixed texts: a parse failure aborts, naming the text.
  KeyBinding(std::string_view keystrokes, std::unique_ptr<Action> action,
             std::optional<std::string_view> context = std::nullopt);
  template <typename A>
  KeyBinding(std::string_view keystrokes, A action,
             std::optional<std::string_view> context = std::nullopt)
      : KeyBinding(keystrokes, std::unique_ptr<Action>(std::make_unique<A>(std::move(action))),
                   context) {}
  static Result<KeyBinding> load(std::string_view keystrokes, std::unique_ptr<Action> action,
                                 std::optional<std::string_view> context);

  const std::vector<Keystroke>& keystrokes() const { return keystrokes_; }
  const Action& action() const { return *action_; }
  const KeyPredicate* predicate() const { return predicate_.get(); }
  KeyBinding(KeyBinding&&) = default;
  KeyBinding& operator=(KeyBinding&&) = default;
  KeyBinding(const KeyBinding&) = default;
  KeyBinding& operator=(const KeyBinding&) = default;

 private:
  KeyBinding() = default;
  std::vector<Keystroke> keystrokes_;
  std::shared_ptr<Action> action_;
  std::shared_ptr<const KeyPredicate> predicate_;
};

struct KeymapMatch {
  // Bindings whose sequence equals the input, best first.
  std::vector<const KeyBinding*> exact;
  // Some binding at least as strong as the best exact one continues the input.
  bool pending = false;
};

class Keymap {
 public:
  void add_bindings(std::vector<KeyBinding> batch);
  KeymapMatch match(std::span<const Keystroke> input, std::span<const KeyContext> stack) const;
  // Bindings of an equal action, the strongest for this context stack first; with an
  // empty stack every binding of the action, latest first.
  std::vector<const KeyBinding*> bindings_for_action(const Action& action,
                                                     std::span<const KeyContext> stack) const;
  size_t size() const { return bindings_.size(); }
  void clear() {
    bindings_.clear();
    by_first_key_.clear();
  }

 private:
  std::vector<size_t> candidates(const Keystroke& first) const;
  std::vector<KeyBinding> bindings_;
  // Bindings by the key of their first keystroke: a keystroke only looks at its own.
  std::unordered_map<std::string, std::vector<size_t>> by_first_key_;
};

}  // namespace kit
