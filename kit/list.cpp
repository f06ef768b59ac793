/*
 * Holds the scroll position, measured heights, focus handles and laid-out bounds of a virtualised
 * list, all tied to item indices. Heights start empty and are filled through set_height during
 * layout; scrolling then walks those heights instead of a total pixel offset. Whatever changes the
 * item count must go through reset or splice_focusable, which keep the index-based state in step.
 * Kept elements pass from one frame to the next: begin_items sets last frame's aside, take_kept
 * hands them out, and keep stores them again.
 */
#include "kit/list.hpp"

#include <algorithm>

namespace kit {

ListState::ListState(size_t item_count, ListAlignment alignment, float overdraw)
    : heights_(item_count), focus_(item_count), alignment_(alignment), overdraw_(overdraw) {}

void ListState::reset(size_t item_count) {
  heights_.assign(item_count, std::nullopt);
  focus_.assign(item_count, std::nullopt);
  focus_index_.clear();
  // With no explicit top the alignment decides, so a bottom-aligned list goes back to its end.
  top_.reset();
  laid_.clear();
  kept_.clear();
}

// The new items get no focus handle, and the replaced ones lose theirs.
void ListState::splice(size_t old_start, size_t old_end, size_t count) {
  splice_focusable(old_start, old_end, std::vector<std::optional<FocusHandle>>(count));
}

void ListState::splice_focusable(size_t old_start, size_t old_end,
                                 std::vector<std::optional<FocusHandle>> items) {
  // The end is clamped before the start, so start <= end <= size holds below. With 5 items, the
  // range [9, 12) becomes [5, 5) and the new items are appended.
  old_end = std::min(old_end, heights_.size());
  old_start = std::min(old_start, old_end);
  size_t count = items.size();
  // Read before the arrays change: removing the last handle must still rebuild the index, while a
  // list without handles skips that scan.
  bool had_focusable = !focus_index_.empty();
  bool adds_focusable = std::any_of(items.begin(), items.end(), [](auto& h) { return h; });
  auto at = [&](auto& v, size_t ix) { return v.begin() + static_cast<std::ptrdiff_t>(ix); };
  if (count == old_end - old_start) {
    // Rows replaced one for one (a row that changed its look): nothing after them moves, so a
    // long list is not shifted twice for them.
    std::fill(at(heights_, old_start), at(heights_, old_end), std::nullopt);
    std::move(items.begin(), items.end(), at(focus_, old_start));
  } else {
    heights_.erase(at(heights_, old_start), at(heights_, old_end));
    heights_.insert(at(heights_, old_start), count, std::nullopt);
    focus_.erase(at(focus_, old_start), at(focus_, old_end));
    focus_.insert(at(focus_, old_start), items.begin(), items.end());
  }
  if (had_focusable || adds_focusable) reindex_focus();
  // Kept items of the replaced range are gone; those after it follow their items.
  std::erase_if(kept_, [&](const Kept& k) { return k.ix >= old_start && k.ix < old_end; });
  // Replacing [2, 5) by one item moves index 7 to 7 - 3 + 1 = 5.
  for (auto& k : kept_)
    if (k.ix >= old_end) k.ix = k.ix - (old_end - old_start) + count;
  if (top_) {
    // A top equal to the item count also shifts, so a list scrolled to its end stays there on
    // append: with 10 items, splice(10, 10, 2) moves it from 10 to 12.
    if (top_->item_ix >= old_end) {
      top_->item_ix = top_->item_ix - (old_end - old_start) + count;
    } else if (top_->item_ix >= old_start) {
      // The old offset was measured into an item that is gone, so it starts again at 0.
      top_ = ListOffset{old_start, 0};
    }
    top_->item_ix = std::min(top_->item_ix, heights_.size());
  }
  // Bounds of the old frame no longer name the same items.
  laid_.clear();
}

void ListState::reindex_focus() {
  focus_index_.clear();
  for (size_t i = 0; i < focus_.size(); ++i)
    if (focus_[i]) focus_index_[focus_[i]->id().value] = i;
}

std::optional<size_t> ListState::index_of_focus(FocusId id) const {
  auto it = focus_index_.find(id.value);
  if (it == focus_index_.end()) return std::nullopt;
  return it->second;
}

ListOffset ListState::logical_scroll_top() const {
  if (top_) return *top_;
  if (alignment_ == ListAlignment::Bottom) return {heights_.size(), 0};
  return {0, 0};
}

void ListState::scroll_to(ListOffset top) {
  top.item_ix = std::min(top.item_ix, heights_.size());
  top_ = top;
}

void ListState::scroll_to_end() {
  top_ = ListOffset{heights_.size(), 0};
}

// Carries the offset across item borders. With heights 20, 30, 40 and top {0, 5}, scrolling by 50
// gives 55, then 35, then 5: top {2, 5}. Upwards an unmeasured item counts as 0; downwards the
// walk stops at it.
void ListState::scroll_by(float pixels) {
  ListOffset top = logical_scroll_top();
  float off = top.offset_in_item + pixels;
  size_t ix = top.item_ix;
  while (off < 0 && ix > 0) {
    --ix;
    off += heights_[ix].value_or(0);
  }
  if (off < 0) off = 0;
  while (ix < heights_.size() && heights_[ix] && off >= *heights_[ix]) {
    off -= *heights_[ix];
    ++ix;
  }
  top_ = ListOffset{ix, off};
}

void ListState::scroll_to_reveal_item(size_t ix) {
  if (ix >= heights_.size()) return;
  ListOffset top = logical_scroll_top();
  // The end position names no item to measure from, so the sum below starts at item 0.
  if (top.item_ix >= heights_.size() && alignment_ == ListAlignment::Bottom) top = {0, 0};
  if (ix < top.item_ix || (ix == top.item_ix && top.offset_in_item > 0)) {
    top_ = ListOffset{ix, 0};
    return;
  }
  // Distance from the viewport top to the item's bottom, from measured heights.
  float bottom = -top.offset_in_item;
  for (size_t i = top.item_ix; i <= ix; ++i) {
    // Without this height the distance is unknown, so the item goes to the top of the viewport.
    if (!heights_[i]) {
      top_ = ListOffset{ix, 0};
      return;
    }
    bottom += *heights_[i];
  }
  float view_h = viewport_.size.height;
  if (bottom <= view_h) {
    top_ = top;
    return;
  }
  // Walk back from the item until it sits at the bottom edge.
  float need = view_h;
  size_t i = ix + 1;
  // With a viewport of 100 and heights of 40, revealing item 4 leaves 60, then 20, and item 2
  // covers that: top {2, 20}.
  while (i > 0) {
    float h = heights_[i - 1].value_or(0);
    if (h >= need) {
      top_ = ListOffset{i - 1, h - need};
      return;
    }
    need -= h;
    --i;
  }
  top_ = ListOffset{0, 0};
}

std::optional<Bounds> ListState::bounds_for_item(size_t ix) const {
  for (auto& l : laid_)
    if (l.ix == ix) return l.bounds;
  return std::nullopt;
}

std::optional<float> ListState::item_height(size_t ix) const {
  return ix < heights_.size() ? heights_[ix] : std::nullopt;
}

std::optional<ListState::Kept> ListState::take_kept(size_t ix, uint64_t key) {
  // The exchange leaves a null node behind, so an element is handed out once. A different key
  // finds nothing and the item is built anew.
  for (auto& k : last_kept_)
    if (k.ix == ix && k.key == key && k.node) return std::exchange(k, Kept{ix, key, nullptr, {}});
  return std::nullopt;
}

// Must run before the record calls of a layout, or bounds of the previous one would stay in front
// and be found first.
void ListState::begin_layout(Bounds viewport) {
  viewport_ = viewport;
  laid_.clear();
}

Element list(std::shared_ptr<ListState> state,
             std::function<Element(size_t, Window&, App&)> render_item,
             std::function<std::optional<uint64_t>(size_t, App&)> item_key) {
  Element e;
  e.node().kind = Node::Kind::List;
  e.node().content = ListContent{std::move(state), std::move(render_item), std::move(item_key)};
  e.overflow_hidden();
  return e;
}

}  // namespace kit
