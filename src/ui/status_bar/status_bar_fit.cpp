#include "src/ui/status_bar/status_bar_fit.hpp"

#include <string>

namespace ulvane::ui::status_bar {

namespace {

// "10:42 (5分前)" → "5分前": the part in parentheses that every worded time ends with.
std::string relative_part(const std::string& worded) {
  const auto open = worded.rfind(" (");
  if (open == std::string::npos || worded.back() != ')') return worded;
  return worded.substr(open + 2, worded.size() - open - 3);
}

void shorten_time(std::optional<std::string>& text) {
  if (text) text = relative_part(*text);
}

// Byte offsets where the code points of `text` start.
std::vector<std::size_t> code_point_starts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

}  // namespace

float status_row_width(const std::vector<StatusItem>& items, const StatusRowMetrics& metrics) {
  float width = 2 * metrics.padding;
  if (items.empty()) return width;
  for (const auto& item : items) {
    for (const auto& label : item.labels) width += metrics.text_width(label.text);
    if (!item.labels.empty())
      width += metrics.label_gap * static_cast<float>(item.labels.size() - 1);
  }
  // A "·" with a gap on each side between two items.
  const auto between = static_cast<float>(items.size() - 1);
  return width + between * (metrics.text_width("·") + 2 * metrics.gap);
}

std::vector<StatusItem> fit_status_bar_items(const StatusBarInfo& info, float width,
                                             const StatusRowMetrics& metrics) {
  auto fits = [&](const std::vector<StatusItem>& items) {
    return status_row_width(items, metrics) <= width;
  };
  auto items = status_bar_items(info);
  if (fits(items)) return items;
  StatusBarInfo shorter = info;
  shorten_time(shorter.created_text);
  shorten_time(shorter.updated_text);
  shorten_time(shorter.subtree_updated_text);
  items = status_bar_items(shorter);
  while (!items.empty() && !fits(items)) {
    StatusItem& last = items.back();
    // The task counts are one thing: they stay whole or go.
    if (last.tasks || last.labels.size() != 1) {
      items.pop_back();
      continue;
    }
    std::string& text = last.labels.front().text;
    const std::string whole = text;
    const auto starts = code_point_starts(whole);
    // The most code points that fit with "…" after them; none: the item goes.
    std::size_t lo = 0, hi = starts.empty() ? 0 : starts.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      text = whole.substr(0, starts[mid]) + "…";
      if (fits(items))
        lo = mid;
      else
        hi = mid - 1;
    }
    if (lo == 0) {
      items.pop_back();
      continue;
    }
    text = whole.substr(0, starts[lo]) + "…";
  }
  return items;
}

}  // namespace ulvane::ui::status_bar
