/*
 * Sizes and places a tree of nodes by flexbox-like rules. layout_node runs the final pass: compute
 * settles the width, then the height, lays out the content through layout_children or layout_list,
 * and places absolute children last. With measure set, the same compute only reports a size and
 * leaves the nodes' sizes and positions alone. max_content_width supplies automatic widths.
 * Results are cached in each node's layout under the constraints alone, so a change of style or
 * content needs those caches renewed. A child's position is relative to the outer corner of its
 * parent.
 */
#include "kit/layout.hpp"

#include <algorithm>
#include <cmath>

#include "kit/list.hpp"
#include "kit/window.hpp"

namespace kit {

namespace {

using Opt = std::optional<float>;

// A length that does not resolve, such as an automatic one, counts as zero.
float r0(const Length& l, Opt base, float rem) {
  return l.resolve(base, rem).value_or(0);
}

// h() and v() add up both sides, so subtracting them from an outer size gives the content size.
struct Box {
  float pl, pr, pt, pb;  // padding + border
  float h() const { return pl + pr; }
  float v() const { return pt + pb; }
};

// Top and bottom padding resolve against the width as well, as CSS does for percentages.
Box box_of(const Style& s, Opt base_w, float rem) {
  return {r0(s.padding.left, base_w, rem) + s.border_widths.left,
          r0(s.padding.right, base_w, rem) + s.border_widths.right,
          r0(s.padding.top, base_w, rem) + s.border_widths.top,
          r0(s.padding.bottom, base_w, rem) + s.border_widths.bottom};
}

// The minimum is applied after the maximum and so wins a conflict: 100 with a maximum of 60 and a
// minimum of 80 becomes 60, then 80. The result is not negative, whatever the limits.
float clamp_to(float v, const Length& min, const Length& max, Opt base, float rem) {
  if (auto mx = max.resolve(base, rem)) v = std::min(v, *mx);
  if (auto mn = min.resolve(base, rem)) v = std::max(v, *mn);
  return std::max(v, 0.f);
}

// Children that fail this test take no room and no gap in their parent; layout_absolute places the
// absolute ones.
bool in_flow(const Node& n) {
  return !n.style.display_none && n.style.position != Position::Absolute;
}

Align align_for(const Node& parent, const Node& child) {
  if (child.style.align_self) return *child.style.align_self;
  return parent.style.align_items.value_or(Align::Stretch);
}

void layout_children(Node& n, float cw, Opt ch, LayoutContext& cx, float& content_w,
                     float& content_h, bool measure);
void layout_absolute(Node& n, Size size, LayoutContext& cx);
Size layout_list(Node& n, float w, float h, LayoutContext& cx);
Size compute(Node& n, Opt width, Opt height, Opt avail_w, Opt avail_h, LayoutContext& cx,
             bool measure);

// A measurement only sizes the node; its results are kept for the frame, so nested
// auto-sized containers measure each child once per distinct set of constraints.
Size measure_node(Node& n, Opt width, Opt height, Opt avail_w, Opt avail_h, LayoutContext& cx) {
  // All four constraints must be equal, and an absent one equals only an absent one: a height of 0
  // and no height are different measurements.
  for (auto& m : n.layout.measured)
    if (m.width == width && m.height == height && m.avail_w == avail_w && m.avail_h == avail_h)
      return m.size;
  Size size = compute(n, width, height, avail_w, avail_h, cx, true);
  n.layout.measured.push_back({width, height, avail_w, avail_h, size});
  return size;
}

}  // namespace

// The outer width a node takes when nothing limits it, found recursively. A row adds up its
// children and gaps, other blocks take the widest child: a row with children of 40 and 60, a gap
// of 8 and a padding of 10 on each side gives 40 + 60 + 8 + 20 = 128. A width fixed by the style
// is already an outer width, so no padding is added to it.
float max_content_width(Node& n, LayoutContext& cx) {
  if (n.layout.max_content_width) return *n.layout.max_content_width;
  const Style& s = n.style;
  float w = 0;
  if (s.display_none) {
    w = 0;
  } else if (auto fixed = s.width.resolve(std::nullopt, cx.rem)) {
    w = *fixed;
  } else {
    Box b = box_of(s, std::nullopt, cx.rem);
    switch (n.kind) {
      case Node::Kind::Text:
        w = cx.text.layout(n.text(), n.layout.text, std::nullopt, n.runs()).size.width;
        break;
      case Node::Kind::Custom:
        w = n.custom()->measure(std::nullopt, n.layout.text, cx.window, cx.app).width;
        break;
      // These kinds contribute no content width, so an automatic width leaves them only padding
      // and border unless a minimum width or the parent gives them more.
      case Node::Kind::List:
      case Node::Kind::Image:
      case Node::Kind::Svg:
        w = 0;
        break;
      case Node::Kind::View:
      case Node::Kind::Block: {
        float gap = r0(s.gap, std::nullopt, cx.rem);
        size_t count = 0;
        for (auto& c : n.children) {
          if (!in_flow(*c)) continue;
          float cwid = max_content_width(*c, cx) + r0(c->style.margin.left, std::nullopt, cx.rem) +
                       r0(c->style.margin.right, std::nullopt, cx.rem);
          if (s.direction == FlexDirection::Row && n.kind == Node::Kind::Block)
            w += cwid;
          else
            w = std::max(w, cwid);
          ++count;
        }
        if (s.direction == FlexDirection::Row && n.kind == Node::Kind::Block && count > 1)
          w += gap * static_cast<float>(count - 1);
        break;
      }
    }
    w += b.h();
  }
  w = clamp_to(w, s.min_width, s.max_width, std::nullopt, cx.rem);
  n.layout.max_content_width = w;
  return w;
}

// With reuse set and the same four constraints as last time, the whole subtree keeps its earlier
// result and compute does not run. The position is not part of that result; the caller sets it
// after each call.
Size layout_node(Node& n, Opt width, Opt height, Opt avail_w, Opt avail_h, LayoutContext& cx) {
  auto& last = n.layout.last_final;
  if (n.layout.reuse && last.width == width && last.height == height && last.avail_w == avail_w &&
      last.avail_h == avail_h)
    return last.size;
  Size size = compute(n, width, height, avail_w, avail_h, cx, false);
  n.layout.last_final = {width, height, avail_w, avail_h, size};
  return size;
}

namespace {

Size compute(Node& n, Opt width, Opt height, Opt avail_w, Opt avail_h, LayoutContext& cx,
             bool measure) {
  const Style& s = n.style;
  if (s.display_none) {
    // Clears the size of an earlier layout, which would otherwise outlive the hiding.
    if (!measure) n.layout.size = {};
    return {};
  }
  Box b = box_of(s, avail_w, cx.rem);

  // A width imposed by the caller comes before the style's own, and the content decides last. Even
  // an imposed width is then held to the node's minimum and maximum.
  Opt w = width;
  if (!w) w = s.width.resolve(avail_w, cx.rem);
  if (!w) {
    // Auto width: as wide as the content, within what is available.
    float mc = max_content_width(n, cx);
    w = avail_w ? std::min(mc, *avail_w) : mc;
  }
  w = clamp_to(*w, s.min_width, s.max_width, avail_w, cx.rem);
  // The height may stay empty here, unlike the width, because it can depend on how the content
  // falls at that width. It is then filled in from content_h after the switch.
  Opt h = height;
  if (!h) h = s.height.resolve(avail_h, cx.rem);
  if (h) h = clamp_to(*h, s.min_height, s.max_height, avail_h, cx.rem);

  // A definite size does not depend on the content: a measurement stops here.
  if (measure && h) return {*w, *h};
  float cw = std::max(0.f, *w - b.h());
  Opt ch = h ? Opt(std::max(0.f, *h - b.v())) : std::nullopt;
  float content_w = 0, content_h = 0;

  switch (n.kind) {
    case Node::Kind::Text: {
      TextLayout tl = cx.text.layout(n.text(), n.layout.text, cw, n.runs());
      content_w = tl.size.width;
      content_h = tl.size.height;
      // Only the final pass stores the lines, so a measurement at another width cannot replace
      // them.
      if (!measure) n.layout.text_layout = std::move(tl);
      break;
    }
    case Node::Kind::Custom: {
      Size sz = n.custom()->measure(cw, n.layout.text, cx.window, cx.app);
      content_w = sz.width;
      content_h = sz.height;
      break;
    }
    case Node::Kind::Image:
    case Node::Kind::Svg:
      break;
    case Node::Kind::List: {
      // A list is as large as it is given; its items are built by the final layout only.
      float lh = ch.value_or(avail_h.value_or(0));
      // Measuring must not call layout_list, which empties the children and changes the ListState.
      // With neither an own nor an available height, the list gets a height of 0.
      Size sz = measure ? Size{cw, lh} : layout_list(n, cw, lh, cx);
      content_w = sz.width;
      content_h = sz.height;
      break;
    }
    case Node::Kind::View:
    case Node::Kind::Block:
      layout_children(n, cw, ch, cx, content_w, content_h, measure);
      break;
  }

  if (!h) h = clamp_to(content_h + b.v(), s.min_height, s.max_height, avail_h, cx.rem);
  // A measurement ends before absolute children are looked at, so they have no influence on the
  // size. They need the final size of this node, which is why they come after it is stored.
  if (measure) return {*w, *h};
  n.layout.size = {*w, *h};
  n.layout.content_size = {content_w, content_h};
  layout_absolute(n, n.layout.size, cx);
  return n.layout.size;
}

// One child in axis terms: main runs along the row or column, cross at right angles to it, and the
// m_ and c_ fields are the margins on those axes. An automatic margin counts as 0 and is flagged
// until free space is shared out.
struct Item {
  Node* node;
  float main = 0, cross = 0;
  float m_start = 0, m_end = 0, c_start = 0, c_end = 0;
  bool auto_m_start = false, auto_m_end = false, auto_c_start = false, auto_c_end = false;
};

// Lays out the children in flow on one line, without wrapping. The steps build on each other: main
// sizes first, then growing or shrinking, then cross sizes at the settled main sizes, then
// placement. content_w and content_h are set in both passes.
void layout_children(Node& n, float cw, Opt ch, LayoutContext& cx, float& content_w,
                     float& content_h, bool measure) {
  const Style& s = n.style;
  // An embedded view is a transparent wrapper around its single child.
  bool row = n.kind == Node::Kind::Block && s.direction == FlexDirection::Row;
  float gap = r0(s.gap, row ? Opt(cw) : ch, cx.rem);
  // A row always has a definite main size, cw. A column has one only if its height is known;
  // without it nothing grows or shrinks, and the items decide the height.
  Opt main_avail = row ? Opt(cw) : ch;
  Opt cross_avail = row ? ch : Opt(cw);

  std::vector<Item> items;
  for (auto& c : n.children) {
    if (!in_flow(*c)) continue;
    Item it{c.get()};
    const Style& cs = c->style;
    // Margins on all four sides resolve against the content width, in a column as well as in a
    // row.
    auto margin = [&](const Length& l, bool& is_auto) {
      is_auto = l.is_auto();
      return r0(l, Opt(cw), cx.rem);
    };
    if (row) {
      it.m_start = margin(cs.margin.left, it.auto_m_start);
      it.m_end = margin(cs.margin.right, it.auto_m_end);
      it.c_start = margin(cs.margin.top, it.auto_c_start);
      it.c_end = margin(cs.margin.bottom, it.auto_c_end);
    } else {
      it.m_start = margin(cs.margin.top, it.auto_m_start);
      it.m_end = margin(cs.margin.bottom, it.auto_m_end);
      it.c_start = margin(cs.margin.left, it.auto_c_start);
      it.c_end = margin(cs.margin.right, it.auto_c_end);
    }
    items.push_back(it);
  }

  // Hypothetical main sizes.
  for (auto& it : items) {
    Node& c = *it.node;
    const Style& cs = c.style;
    Opt basis = cs.basis.resolve(main_avail, cx.rem);
    if (!basis) basis = (row ? cs.width : cs.height).resolve(main_avail, cx.rem);
    if (!basis) {
      if (row) {
        // An item sized by its content starts no wider than the row, less its own margins.
        basis = std::min(max_content_width(c, cx), std::max(0.f, cw - it.m_start - it.m_end));
      } else {
        // Natural height at the width the item will have.
        Opt cross_w = cs.width.resolve(Opt(cw), cx.rem);
        // Anticipates the stretching done below, so that text is measured at the width where it
        // will wrap. Other items leave cross_w empty and find their own width within cw.
        if (!cross_w && align_for(n, c) == Align::Stretch && !it.auto_c_start && !it.auto_c_end)
          cross_w = std::max(0.f, cw - it.c_start - it.c_end);
        basis = measure_node(c, cross_w, std::nullopt, Opt(cw), ch, cx).height;
      }
    }
    const Length& mn = row ? cs.min_width : cs.min_height;
    const Length& mx = row ? cs.max_width : cs.max_height;
    it.main = clamp_to(*basis, mn, mx, main_avail, cx.rem);
  }

  // Grow or shrink into the container's main size when it is definite.
  if (main_avail && !items.empty()) {
    float used = gap * static_cast<float>(items.size() - 1);
    for (auto& it : items) used += it.main + it.m_start + it.m_end;
    float free = *main_avail - used;
    if (free > 0) {
      // Free space is shared by grow factor: 100 over factors 1 and 3 adds 25 and 75. Dividing by
      // the total means that a single item with factor 0.5 still takes all of it.
      float total = 0;
      for (auto& it : items) total += it.node->style.grow;
      if (total > 0)
        for (auto& it : items) it.main += free * it.node->style.grow / total;
    } else if (free < 0 && (row ? s.overflow_x : s.overflow_y) != Overflow::Scroll) {
      // Content of a scrolling container keeps its size and scrolls instead.
      float total = 0;
      // Shrinking is weighted by size: with 30 too much and equal factors, items of 200 and 100
      // lose 20 and 10.
      for (auto& it : items) total += it.node->style.shrink * it.main;
      if (total > 0)
        for (auto& it : items) it.main += free * it.node->style.shrink * it.main / total;
    }
    // Sharing runs once. What a limit gives back or takes here is not passed on to the other
    // items, but it counts when the used space is added up again for placement.
    for (auto& it : items) {
      const Style& cs = it.node->style;
      it.main = clamp_to(it.main, row ? cs.min_width : cs.min_height,
                         row ? cs.max_width : cs.max_height, main_avail, cx.rem);
    }
  }

  // Cross sizes: measure each item at its main size.
  std::vector<Opt> final_cross(items.size());
  float line_cross = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    Node& c = *it.node;
    const Style& cs = c.style;
    Opt cross_fixed = (row ? cs.height : cs.width).resolve(cross_avail, cx.rem);
    bool stretch =
        align_for(n, c) == Align::Stretch && !cross_fixed && !it.auto_c_start && !it.auto_c_end;
    Opt cross_forced = cross_fixed;
    if (stretch && cross_avail) cross_forced = std::max(0.f, *cross_avail - it.c_start - it.c_end);
    Size sz = row ? measure_node(c, it.main, cross_forced, Opt(cw), ch, cx)
                  : measure_node(c, cross_forced, it.main, Opt(cw), ch, cx);
    it.cross = row ? sz.height : sz.width;
    // Stays empty for an item that is neither fixed nor stretched, so the final layout lets it
    // find its own cross size again.
    final_cross[i] = cross_forced;
    line_cross = std::max(line_cross, it.cross + it.c_start + it.c_end);
  }
  float cross_size = cross_avail.value_or(line_cross);
  // Stretch items to a line whose size only the content decided.
  if (!cross_avail) {
    // Only a row of unknown height gets here, since a column's cross size is cw. With items 20 and
    // 50 tall the line is 50, and a stretched first item is laid out at 50.
    for (size_t i = 0; i < items.size(); ++i) {
      auto& it = items[i];
      Node& c = *it.node;
      Opt cross_fixed = (row ? c.style.height : c.style.width).resolve(cross_avail, cx.rem);
      if (align_for(n, c) != Align::Stretch || cross_fixed || it.auto_c_start || it.auto_c_end)
        continue;
      float target = std::max(0.f, cross_size - it.c_start - it.c_end);
      // A difference this small is ignored, and the item keeps its own size instead of a forced
      // one.
      if (std::abs(target - it.cross) < 0.01f) continue;
      final_cross[i] = target;
      it.cross = target;
    }
  }

  // Main-axis placement.
  float used = gap * static_cast<float>(items.empty() ? 0 : items.size() - 1);
  // Added up afresh, because growing, shrinking and limits have changed the main sizes since the
  // first sum.
  for (auto& it : items) used += it.main + it.m_start + it.m_end;
  float main_size = main_avail.value_or(used);
  // Never negative: items that overflow start at the near edge, even when justified to the centre
  // or end.
  float free = std::max(0.f, main_size - used);
  int auto_margins = 0;
  for (auto& it : items) auto_margins += it.auto_m_start + it.auto_m_end;
  float pos = 0, between = gap;
  // Automatic margins take all the free space, and justify then has no effect: 90 free over three
  // such margins gives 30 each.
  if (auto_margins > 0) {
    float each = free / static_cast<float>(auto_margins);
    for (auto& it : items) {
      if (it.auto_m_start) it.m_start += each;
      if (it.auto_m_end) it.m_end += each;
    }
  } else {
    switch (s.justify) {
      case Justify::Start:
        break;
      case Justify::Center:
        pos = free / 2;
        break;
      case Justify::End:
        pos = free;
        break;
      case Justify::SpaceBetween:
        // Three items with 60 free and a gap of 10 end up 10 + 60 / 2 = 40 apart. A single item
        // stays at the start.
        if (items.size() > 1) between += free / static_cast<float>(items.size() - 1);
        break;
    }
  }
  content_w = row ? used : line_cross;
  content_h = row ? line_cross : used;
  if (measure) return;
  // The final layout of each item, once, at the sizes decided above.
  for (size_t i = 0; i < items.size(); ++i) {
    auto& it = items[i];
    if (row)
      layout_node(*it.node, it.main, final_cross[i], Opt(cw), ch, cx);
    else
      layout_node(*it.node, final_cross[i], it.main, Opt(cw), ch, cx);
  }
  Box b = box_of(s, Opt(cw), cx.rem);
  for (auto& it : items) {
    Node& c = *it.node;
    float main_pos = pos + it.m_start;
    float cross_pos = it.c_start;
    // Automatic margins come before alignment, and one at the end alone keeps the item at the
    // start. room is negative for an item larger than the line; centring then lets it stick out
    // equally on both sides.
    float room = cross_size - it.cross - it.c_start - it.c_end;
    if (it.auto_c_start && it.auto_c_end)
      cross_pos += room / 2;
    else if (it.auto_c_start)
      cross_pos += room;
    else if (!it.auto_c_end) {
      switch (align_for(n, c)) {
        case Align::Center:
          cross_pos += room / 2;
          break;
        case Align::End:
          cross_pos += room;
          break;
        default:
          break;
      }
    }
    c.layout.position =
        row ? Point{b.pl + main_pos, b.pt + cross_pos} : Point{b.pl + cross_pos, b.pt + main_pos};
    pos = main_pos + it.main + it.m_end + between;
  }
}

void layout_absolute(Node& n, Size size, LayoutContext& cx) {
  Box b = box_of(n.style, Opt(size.width), cx.rem);
  // Absolute children are placed in the padding box.
  float pw = size.width - n.style.border_widths.left - n.style.border_widths.right;
  float ph = size.height - n.style.border_widths.top - n.style.border_widths.bottom;
  for (auto& cp : n.children) {
    Node& c = *cp;
    if (c.style.display_none || c.style.position != Position::Absolute) continue;
    const Style& cs = c.style;
    Opt l = cs.inset.left.resolve(pw, cx.rem), r = cs.inset.right.resolve(pw, cx.rem);
    Opt t = cs.inset.top.resolve(ph, cx.rem), bo = cs.inset.bottom.resolve(ph, cx.rem);
    Opt w = cs.width.resolve(pw, cx.rem);
    // Two opposite insets stand in for a missing width: 200 wide with left 10 and right 30 leaves
    // 160. With fewer insets the content decides.
    if (!w && l && r) w = std::max(0.f, pw - *l - *r);
    Opt h = cs.height.resolve(ph, cx.rem);
    if (!h && t && bo) h = std::max(0.f, ph - *t - *bo);
    Size sz = layout_node(c, w, h, Opt(pw), Opt(ph), cx);
    // left wins over right. With right alone, 200 - 30 - 50 puts a child of width 50 at 120. With
    // neither, the child goes to the corner of the content box, and the border taken off here is
    // added again below.
    float x = l ? *l : (r ? pw - *r - sz.width : b.pl - n.style.border_widths.left);
    float y = t ? *t : (bo ? ph - *bo - sz.height : b.pt - n.style.border_widths.top);
    c.layout.position = {x + n.style.border_widths.left, y + n.style.border_widths.top};
  }
}

// Collects view nodes from the top down, n itself included, and also goes into a view to find
// nested ones.
void views_in(Node& n, std::vector<Node*>& out) {
  if (n.kind == Node::Kind::View) out.push_back(&n);
  for (auto& c : n.children) views_in(*c, out);
}

// Builds only the items that meet the viewport or its overdraw margin, and replaces the list's
// children with them. Each built item reports its height and bounds to the ListState.
Size layout_list(Node& n, float w, float h, LayoutContext& cx) {
  ListState& st = *n.list();
  // Items are positioned relative to the list; their window bounds are recorded at paint.
  n.children.clear();
  st.begin_layout(Bounds{{}, {w, h}});
  size_t count = st.item_count();
  if (count == 0) return {w, 0};
  ListOffset top = st.logical_scroll_top();
  if (top.item_ix >= count) {
    // Scrolled to the end: fill the viewport backwards from the last item.
    top = {count, 0};
  }
  const ListContent& content = *n.list_content();
  st.begin_items();
  // Every item goes through here. One with a key can reuse its node from an earlier layout; when
  // cx.keep accepts the node, cx.prepare and the search for views are skipped. An item without a
  // key is rendered anew each time.
  auto build = [&](size_t ix) {
    std::optional<uint64_t> key = content.item_key ? content.item_key(ix, cx.app) : std::nullopt;
    std::optional<ListState::Kept> kept = key ? st.take_kept(ix, *key) : std::nullopt;
    std::shared_ptr<Node> node;
    bool walked = true;
    if (kept) {
      node = kept->node;
      walked = !cx.keep(*node, &n, n.layout.text, kept->views);
      if (walked) cx.prepare(*node, &n, n.layout.text, true);
    } else {
      node = content.render_item(ix, cx.window, cx.app).ptr();
      cx.prepare(*node, &n, n.layout.text, false);
      if (key) kept = ListState::Kept{ix, *key, node, {}};
    }
    if (kept) {
      if (walked) {
        kept->views.clear();
        views_in(*node, kept->views);
      }
      st.keep(std::move(*kept));
    }
    // The width is imposed and the height left open, so the item's content decides how far the
    // list advances.
    Size sz = layout_node(*node, w, std::nullopt, w, std::nullopt, cx);
    st.set_height(ix, sz.height);
    return std::pair{node, sz.height};
  };
  std::vector<std::pair<std::shared_ptr<Node>, float>> built;  // (node, y)
  // Fills upwards from the bottom edge. With h = 100, items 30 tall and an overdraw of 20, y runs
  // through 70, 40, 10 and -20 and stops there with four items built. Inserting at the front keeps
  // built in item order.
  if (top.item_ix == count) {
    float y = h;
    size_t ix = count;
    while (ix > 0 && y > -st.overdraw()) {
      --ix;
      auto [node, ih] = build(ix);
      y -= ih;
      node->layout.position = {0, y};
      built.insert(built.begin(), {node, y});
      st.record(ix, Bounds{{0, y}, {w, ih}});
    }
    // Too few items to fill the view: they start at the top after all.
    if (y > 0) {
      // Two items 30 tall in a view of 100 leave y = 40, so both move up by 40 to 0 and 30. The
      // bounds recorded before the move no longer fit and are recorded again.
      for (auto& [node, yy] : built) node->layout.position.y -= y;
      st.begin_layout(Bounds{{}, {w, h}});
      size_t first = count - built.size();
      for (size_t i = 0; i < built.size(); ++i)
        st.record(first + i, Bounds{built[i].first->layout.position, built[i].first->layout.size});
      st.normalize_top({0, 0});
    } else {
      // Express the position as a top item for later splices.
      size_t i = 0;
      // Passes over items that lie wholly above the viewport. The first one still showing becomes
      // the top: at position -20 it gives an offset of 20 into the item.
      while (i < built.size() &&
             built[i].first->layout.position.y + built[i].first->layout.size.height <= 0)
        ++i;
      if (i < built.size())
        st.normalize_top({count - built.size() + i, -built[i].first->layout.position.y});
    }
  } else {
    // The top item starts above the edge by the part already scrolled past: an offset of 12 puts
    // it at -12.
    float y = -top.offset_in_item;
    size_t ix = top.item_ix;
    while (ix < count && y < h + st.overdraw()) {
      auto [node, ih] = build(ix);
      node->layout.position = {0, y};
      built.push_back({node, y});
      st.record(ix, Bounds{{0, y}, {w, ih}});
      y += ih;
      ++ix;
    }
    // Overdraw above the viewport keeps items just scrolled out ready.
    float above = -top.offset_in_item;
    size_t back = top.item_ix;
    // Items above the top one are built upwards from where it starts, until they cover the
    // overdraw. Their heights do not move the items placed before.
    while (back > 0 && above > -st.overdraw()) {
      --back;
      auto [node, ih] = build(back);
      above -= ih;
      node->layout.position = {0, above};
      built.insert(built.begin(), {node, above});
      st.record(back, Bounds{{0, above}, {w, ih}});
    }
  }
  // An item holding the focus stays built out of view, so the focus keeps its element.
  if (auto focused = cx.window.focused()) {
    // Missing bounds mean the loops above did not build the item. It is placed just outside the
    // overdraw on its own side: 30 tall with an overdraw of 20, it sits at -50 above the view. It
    // is appended last, so the children are then not strictly in item order.
    auto ix = st.index_of_focus(focused->id());
    if (ix && !st.bounds_for_item(*ix)) {
      auto [node, ih] = build(*ix);
      float y = *ix < top.item_ix ? -ih - st.overdraw() : h + st.overdraw();
      node->layout.position = {0, y};
      built.push_back({node, y});
      st.record(*ix, Bounds{{0, y}, {w, ih}});
    }
  }
  for (auto& [node, y] : built) n.children.push_back(node);
  return {w, h};
}

}  // namespace

}  // namespace kit
