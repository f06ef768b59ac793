/*
 * Builds key bindings from text and finds those that fit typed keystrokes in a given context
 * stack. Bindings stay in the order they were added, and by_first_key_ holds indices into that
 * vector, so the two must change together. match narrows by first key, filters by keystrokes and
 * context, then ranks by depth and index; bindings_for_action runs match again to see whether a
 * binding wins its own keys. The pointers both return lead into bindings_ and go stale when
 * bindings are added or cleared.
 */
#include "kit/keymap.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kit {

Result<KeyBinding> KeyBinding::load(std::string_view keystrokes, std::unique_ptr<Action> action,
                                    std::optional<std::string_view> context) {
  KeyBinding b;
  auto ks = parse_keystrokes(keystrokes);
  if (!ks) return std::move(ks).take_error();
  b.keystrokes_ = std::move(*ks);
  // An empty context means the same as none: the binding gets no predicate and matches with depth
  // 0.
  if (context && !context->empty()) {
    auto pred = KeyPredicate::parse(*context);
    if (!pred) return std::move(pred).take_error();
    b.predicate_ = *pred;
  }
  b.action_ = std::move(action);
  return b;
}

KeyBinding::KeyBinding(std::string_view keystrokes, std::unique_ptr<Action> action,
                       std::optional<std::string_view> context) {
  auto b = load(keystrokes, std::move(action), context);
  if (!b) {
    std::fprintf(stderr, "kit: %s\n", b.error().c_str());
    std::abort();
  }
  *this = std::move(*b);
}

void Keymap::add_bindings(std::vector<KeyBinding> batch) {
  for (auto& b : batch) {
    // The size before the push is the index the binding will have, and the key must be read before
    // b is moved from. front() relies on parse_keystrokes refusing an empty sequence.
    by_first_key_[b.keystrokes().front().key].push_back(bindings_.size());
    bindings_.push_back(std::move(b));
  }
}

std::vector<size_t> Keymap::candidates(const Keystroke& first) const {
  std::vector<size_t> out;
  if (auto it = by_first_key_.find(first.key); it != by_first_key_.end()) out = it->second;
  // A shifted character may be bound by the character it produces.
  if (!first.key_char.empty() && first.key_char != first.key)
    if (auto it = by_first_key_.find(first.key_char); it != by_first_key_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      // Joining two buckets breaks the ascending index order. With `.` at [0, 4] and `>` at [2], a
      // typed `.` that produced `>` gives [0, 2, 4].
      std::sort(out.begin(), out.end());
    }
  return out;
}

namespace {

// Depth 0 is "no context": weaker than any binding whose context matched.
std::optional<size_t> depth_of(const KeyBinding& b, std::span<const KeyContext> stack) {
  if (!b.predicate()) return 0;
  size_t d = b.predicate()->match_depth(stack);
  if (d == 0) return std::nullopt;
  return d;
}

bool prefix_matches(const KeyBinding& b, std::span<const Keystroke> input, bool strict) {
  auto& ks = b.keystrokes();
  if (ks.size() < input.size() || (strict && ks.size() == input.size())) return false;
  for (size_t i = 0; i < input.size(); ++i)
    if (!ks[i].matches_typed(input[i])) return false;
  return true;
}

}  // namespace

KeymapMatch Keymap::match(std::span<const Keystroke> input,
                          std::span<const KeyContext> stack) const {
  KeymapMatch out;
  struct Ranked {
    size_t depth, index;
    const KeyBinding* b;
  };
  std::vector<Ranked> exact;
  std::optional<std::pair<size_t, size_t>> best_pending;
  // candidates needs a first keystroke, so empty input gives no match and nothing pending.
  if (input.empty()) return out;
  for (size_t i : candidates(input.front())) {
    const auto& b = bindings_[i];
    if (!prefix_matches(b, input, false)) continue;
    auto d = depth_of(b, stack);
    if (!d) continue;
    if (b.keystrokes().size() == input.size())
      exact.push_back({*d, i, &b});
    else
      best_pending = std::max(best_pending.value_or(std::pair{*d, i}), std::pair{*d, i});
  }
  std::sort(exact.begin(), exact.end(), [](const Ranked& a, const Ranked& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.index > b.index;
  });
  for (auto& r : exact) out.exact.push_back(r.b);
  // Pairs compare by depth, then index, like the ranking above. With the best exact binding at (2,
  // 5), a longer one at (2, 3) does not make the result pending, while one at (3, 0) does.
  if (best_pending)
    out.pending = exact.empty() || *best_pending > std::pair{exact[0].depth, exact[0].index};
  return out;
}

std::vector<const KeyBinding*> Keymap::bindings_for_action(
    const Action& action, std::span<const KeyContext> stack) const {
  struct Ranked {
    size_t depth, index;
    const KeyBinding* b;
  };
  std::vector<Ranked> found;
  for (size_t i = 0; i < bindings_.size(); ++i) {
    const auto& b = bindings_[i];
    if (!b.action().equals(action)) continue;
    if (stack.empty()) {
      found.push_back({0, i, &b});
      continue;
    }
    auto d = depth_of(b, stack);
    if (!d) continue;
    // A binding only counts when no stronger binding of its keystrokes takes the keys.
    auto m = match(b.keystrokes(), stack);
    // Comparing addresses works because match returns pointers into the same vector. A longer
    // sequence that is still pending on these keys does not drop the binding.
    if (m.exact.empty() || m.exact.front() != &b) continue;
    found.push_back({*d, i, &b});
  }
  std::sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) {
    return a.depth != b.depth ? a.depth > b.depth : a.index > b.index;
  });
  std::vector<const KeyBinding*> out;
  for (auto& r : found) out.push_back(r.b);
  return out;
}

}  // namespace kit
