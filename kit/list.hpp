#pragma once
// A virtualised list of variable-height items. Only the items in view (plus the overdraw)
// are built each frame; measured heights are kept per item across frames and splices.
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kit/element.hpp"

namespace kit {

enum class ListAlignment { Top, Bottom };

struct ListOffset {
  size_t item_ix = 0;
  float offset_in_item = 0;
  bool operator==(const ListOffset&) const = default;
};

class ListState {
 public:
  ListState(size_t item_count, ListAlignment alignment, float overdraw);

  size_t item_count() const { return heights_.size(); }
  ListAlignment alignment() const { return alignment_; }
  float overdraw() const { return overdraw_; }

  // Forget every item; the list scrolls back to its start.
  void reset(size_t item_count);
  // Items [old_start, old_end) are replaced by `count` new ones; other items keep their
  // measured heights and the scroll position follows the items it showed.
  void splice(size_t old_start, size_t old_end, size_t count);
  // The same, with a focus handle per new item that keeps it built while it has the focus.
  void splice_focusable(size_t old_start, size_t old_end,
                        std::vector<std::optional<FocusHandle>> items);

  // Top of the viewport as an item and an offset into it. Without an explicit position:
  // the item count for a bottom-aligned list, else item 0 at offset 0.
  ListOffset logical_scroll_top() const;
  void scroll_to(ListOffset top);
  void scroll_to_end();
  void scroll_by(float pixels);
  // Scroll by the least amount that shows the item entirely.
  void scroll_to_reveal_item(size_t ix);
  // Window bounds of the item, known only once it was laid out by the last frame.
  std::optional<Bounds> bounds_for_item(size_t ix) const;
  std::optional<float> item_height(size_t ix) const;
  Bounds viewport() const { return viewport_; }

  // Used by the list element while laying out.
  struct Laid {
    size_t ix;
    Bounds bounds;
  };
  void begin_layout(Bounds viewport);
  // Items kept by key between frames: the layout takes last frame's element of an item back
  // when the key is the same, and keeps what it built for the next frame.
  struct Kept {
    size_t ix;
    uint64_t key;
    std::shared_ptr<Node> node;
    std::vector<Node*> views;  // the view nodes inside it, at any depth
  };
  void begin_items() { last_kept_ = std::exchange(kept_, {}); }
  // The item kept for `ix` under `key`, taken out of the last frame's; none if there is none.
  std::optional<Kept> take_kept(size_t ix, uint64_t key);
  void keep(Kept kept) { kept_.push_back(std::move(kept)); }
  void set_height(size_t ix, float h) {
    if (ix < heights_.size()) heights_[ix] = h;
  }
  void record(size_t ix, Bounds b) { laid_.push_back({ix, b}); }
  // Layout records bounds relative to the list; painting moves them to window coordinates.
  void translate(Point origin) {
    viewport_.origin = origin;
    for (auto& l : laid_) l.bounds.origin = l.bounds.origin + origin;
  }
  const std::vector<Laid>& laid_out() const { return laid_; }
  // The item whose focus handle has this id, if any.
  std::optional<size_t> index_of_focus(FocusId id) const;
  std::optional<ListOffset> explicit_top() const { return top_; }
  void normalize_top(ListOffset top) { top_ = top; }

 private:
  std::vector<std::optional<float>> heights_;
  void reindex_focus();
  std::vector<Kept> kept_, last_kept_;
  std::vector<std::optional<FocusHandle>> focus_;
  // Focus id → item, so a frame finds the focused item without scanning every item.
  std::unordered_map<uint64_t, size_t> focus_index_;
  ListAlignment alignment_;
  float overdraw_;
  std::optional<ListOffset> top_;
  Bounds viewport_;
  std::vector<Laid> laid_;
};

// The list element over a state; `render_item` builds the element of one index.
// `item_key`, when given, lets items keep their element from one frame to the next (see
// ListContent::item_key).
Element list(std::shared_ptr<ListState> state,
             std::function<Element(size_t, Window&, App&)> render_item,
             std::function<std::optional<uint64_t>(size_t, App&)> item_key = {});

}  // namespace kit
