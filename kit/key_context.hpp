#pragma once
// Key contexts that elements declare, and the predicates key bindings are guarded by:
// identifiers, `key == value`, `!=`, `!`, `&&`, `||`, parentheses and `parent > child`.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/result.hpp"

namespace kit {

class KeyContext {
 public:
  KeyContext() = default;
  // "Editor mode=single_line": identifiers and key=value pairs separated by spaces.
  static KeyContext parse(std::string_view text);
  KeyContext& add(std::string identifier);
  KeyContext& set(std::string key, std::string value);
  bool contains(std::string_view identifier) const;
  std::optional<std::string_view> get(std::string_view key) const;
  bool empty() const { return entries_.empty(); }
  std::string text() const;
  bool operator==(const KeyContext&) const = default;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

class KeyPredicate {
 public:
  static Result<std::shared_ptr<const KeyPredicate>> parse(std::string_view text);
  // The context stack runs from the root to the focused element.
  bool eval(std::span<const KeyContext> stack) const { return eval(stack, stack); }
  // Evaluates at the prefix `stack` of `full`. A negation holds only when its operand holds
  // neither here nor deeper, so "Window && !Editing" is false while an inner view edits.
  bool eval(std::span<const KeyContext> stack, std::span<const KeyContext> full) const;
  // Deepest prefix length of the stack this predicate matches, or 0 when it matches none.
  size_t match_depth(std::span<const KeyContext> stack) const;

  enum class Kind { Identifier, Equal, NotEqual, Not, And, Or, Child };
  Kind kind;
  std::string left, right;
  std::shared_ptr<const KeyPredicate> a, b;
};

}  // namespace kit
