#pragma once
// Flex layout of an element tree: sizes and positions relative to each parent.
#include <functional>
#include <optional>
#include <vector>

#include "kit/element.hpp"

namespace kit {

struct LayoutContext {
  Window& window;
  App& app;
  TextSystem& text;
  float rem;
  // Expands embedded views and inherits text styles under `node` (used for list items);
  // `retained`: the node comes from the last frame and keeps what did not change.
  std::function<void(Node&, Node*, const ResolvedText&, bool retained)> prepare;
  // Takes a list item kept from the last frame as it stands, without a walk, when nothing in it
  // can have changed: none of its views (`views`, at any depth) asked to render again. False:
  // the item must be prepared.
  std::function<bool(Node&, Node*, const ResolvedText&, const std::vector<Node*>& views)> keep;
};

// Lays `node` out. `width`/`height` are sizes the parent imposes (stretch, flex result);
// `avail_*` are the containing block's content size, the base for percentages.
Size layout_node(Node& node, std::optional<float> width, std::optional<float> height,
                 std::optional<float> avail_w, std::optional<float> avail_h, LayoutContext& cx);

float max_content_width(Node& node, LayoutContext& cx);

}  // namespace kit
