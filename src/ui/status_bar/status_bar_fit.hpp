#pragma once
// A status bar fitted to one line of a given width: what does not fit is shortened, never
// wrapped onto a second line.

#include <functional>
#include <string_view>
#include <vector>

#include "src/ui/status_bar/status_bar_info.hpp"

namespace ulvane::ui::status_bar {

// How a bar measures its row: the width of a label's text, the room between two items (on
// each side of the "·" between them), between the labels of one item, and its padding.
struct StatusRowMetrics {
  std::function<float(std::string_view)> text_width;
  float gap = 0;
  float label_gap = 0;
  float padding = 0;
};

// Width of the row the items make, the separators included.
float status_row_width(const std::vector<StatusItem>& items, const StatusRowMetrics& metrics);

// The items shortened to fit `width`: first the times lose their clock time and keep how
// long ago; then, from the end, labels are cut with "…" and items without room left out.
// The counts come first and are the last to go.
std::vector<StatusItem> fit_status_bar_items(const StatusBarInfo& info, float width,
                                             const StatusRowMetrics& metrics);

}  // namespace ulvane::ui::status_bar
