/*
 * Keeps two stacks with the newest entry at the end of each vector. A step back or forward first
 * puts the current position on the opposite stack, then takes the newest entry from its own. A
 * fresh push empties the forward stack.
 */
#include "src/ui/cells_editor/jump_history.hpp"

#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

namespace {

// `path` must not be empty, as its front becomes the root id; the callers check that. At 100
// entries the oldest is dropped first.
void append_capped(std::vector<JumpEntry>& stack, const backend::PathIdentifier& path) {
  if (stack.size() >= JumpHistory::kCapacity) {
    stack.erase(stack.begin());
    editor_log()->debug("Jump history stack full, removed oldest entry");
  }
  stack.push_back(JumpEntry{path.path.front(), path});
}

std::optional<JumpEntry> take_last(std::vector<JumpEntry>& stack) {
  if (stack.empty()) return std::nullopt;
  JumpEntry entry = std::move(stack.back());
  stack.pop_back();
  return entry;
}

}  // namespace

bool JumpHistory::push(const backend::PathIdentifier& selected) {
  if (selected.path.empty()) return false;
  // Only the newest entry is compared, and a repeat leaves the forward stack as it was.
  if (!back_.empty() && back_.back().path == selected) {
    editor_log()->debug("Skipping duplicate position in jump history");
    return false;
  }
  append_capped(back_, selected);
  forward_.clear();
  editor_log()->debug("Pushed to jump history, backward_stack size: {}", back_.size());
  return true;
}

// With A and B on the back stack and C current, this returns B, leaving A behind and C ahead;
// `forward` from B then returns C.
std::optional<JumpEntry> JumpHistory::back(const std::optional<backend::PathIdentifier>& current) {
  if (current && !current->path.empty()) append_capped(forward_, *current);
  auto entry = take_last(back_);
  if (!entry) editor_log()->debug("No more positions in jump backward history");
  return entry;
}

std::optional<JumpEntry> JumpHistory::forward(
    const std::optional<backend::PathIdentifier>& current) {
  if (current && !current->path.empty()) append_capped(back_, *current);
  auto entry = take_last(forward_);
  if (!entry) editor_log()->debug("No more positions in jump forward history");
  return entry;
}

}  // namespace ulvane::ui::cells_editor
