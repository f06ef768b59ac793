// The frame pipeline: render (views that changed) → layout → prepaint (bounds, hit boxes,
// the dispatch tree, hover, overlays) → paint (the scene), then present.
#include <cstdio>
#include <cstdlib>

#include "kit/layout.hpp"
#include "kit/list.hpp"
#include "kit/window.hpp"

namespace kit {

namespace {

// Popovers and menus keep this far from the window's edges.
constexpr float kOverlayMargin = 8;
const std::string kNoId;

ResolvedText inherit(const ResolvedText& parent, const TextStyle& t) {
  ResolvedText r = parent;
  if (t.font_size) r.font_size = *t.font_size;
  if (t.color) r.color = *t.color;
  if (t.role) r.role = *t.role;
  if (t.weight) r.weight = *t.weight;
  if (t.italic) r.italic = *t.italic;
  if (t.monospace) r.monospace = *t.monospace;
  if (t.wrap) r.wrap = *t.wrap;
  if (t.line_height) r.line_height = *t.line_height;
  return r;
}

float clamp_axis(float pos, float size, float room) {
  float hi = room - kOverlayMargin - size;
  return hi < kOverlayMargin ? kOverlayMargin : std::clamp(pos, kOverlayMargin, hi);
}

// Views inside are looked up in `views`, the entries this frame made for them.
template <typename Views>
bool contains_list(const Node& n, const Views& views) {
  if (n.kind == Node::Kind::List) return true;
  if (n.kind == Node::Kind::View && n.view().valid()) {
    auto it = views.find(n.view().id());
    if (it != views.end() && !n.children.empty() && it->second.element == n.children.front())
      return it->second.has_list;
  }
  return std::any_of(n.children.begin(), n.children.end(),
                     [&](auto& c) { return contains_list(*c, views); });
}

bool inert_itself(const Node& n) {
  return n.id.empty() && n.kind != Node::Kind::List && n.kind != Node::Kind::Custom &&
         n.style.position != Position::Absolute && !n.interactivity().key_context &&
         !n.interactivity().tracked_focus.valid() && !n.interactivity().input_handler &&
         !n.interactivity().deferred && !n.interactivity().window_anchor &&
         !n.interactivity().hover_style && n.interactivity().group.empty() &&
         n.interactivity().group_hover.empty() && !n.interactivity().tooltip &&
         n.style.overflow_x != Overflow::Scroll && n.style.overflow_y != Overflow::Scroll &&
         n.interactivity().mouse_down.empty() && n.interactivity().mouse_up.empty() &&
         n.interactivity().mouse_move.empty() && n.interactivity().mouse_drag.empty() &&
         n.interactivity().click.empty() &&
         n.interactivity().mouse_down_out.empty() && n.interactivity().scroll_wheel.empty() &&
         n.interactivity().key_down.empty() && n.interactivity().key_up.empty() &&
         n.interactivity().modifiers_changed.empty() && n.interactivity().actions.empty() &&
         !n.interactivity().drag && n.interactivity().drag_over.empty() &&
         n.interactivity().drops.empty() && n.interactivity().drag_moves.empty() &&
         n.interactivity().hover_listeners.empty();
}

// The id a list item without one of its own goes by.
std::string index_id(size_t ix) {
  std::string id(1, '#');
  id += std::to_string(ix);
  return id;
}

void unpaint_children(Node& n) {
  for (auto& c : n.children)
    if (c->layout.painted) {
      c->layout.painted = false;
      unpaint_children(*c);
    }
}

// Whether every descendant lies within the node's bounds (so none shows when it does not).
bool content_stays_inside(const Node& n) {
  const Style& s = n.style;
  if (s.overflow_x != Overflow::Visible && s.overflow_y != Overflow::Visible) return true;
  // Padding other than pixels counts as taking all the room: no skipping on a guess.
  auto edge = [&](const Length& l) {
    return l.kind == Length::Kind::Px ? l.value : l.value == 0 ? 0.f : 1e9f;
  };
  float room_w = n.layout.size.width - edge(s.padding.left) - edge(s.padding.right) -
                 s.border_widths.left - s.border_widths.right;
  float room_h = n.layout.size.height - edge(s.padding.top) - edge(s.padding.bottom) -
                 s.border_widths.top - s.border_widths.bottom;
  return n.layout.content_size.width <= room_w + 0.01f &&
         n.layout.content_size.height <= room_h + 0.01f;
}

bool children_inert(const Node& n) {
  return std::all_of(n.children.begin(), n.children.end(), [](auto& c) { return c->layout.inert; });
}

// What needs state across frames, for the message of a missing id; null when nothing does.
[[maybe_unused]] const char* stateful_feature(const Node& n) {
  if (n.style.overflow_x == Overflow::Scroll || n.style.overflow_y == Overflow::Scroll)
    return "scrolls";
  if (n.interactivity().hover_style || !n.interactivity().hover_listeners.empty() ||
      !n.interactivity().group.empty() || !n.interactivity().group_hover.empty())
    return "reacts to hover";
  if (n.interactivity().tooltip) return "has a tooltip";
  if (!n.interactivity().click.empty()) return "is clickable";
  if (!n.interactivity().drag_over.empty()) return "has a drag-over style";
  return nullptr;
}

}  // namespace

struct Window::RenderPass {
  bool all = false;
  std::set<EntityId> notified;
  size_t frame = 0;  // cache entries this frame uses are stamped with it
  std::vector<EntityId> views;
  size_t rendered = 0;
  // The views being expanded, innermost last, each with the views found inside it so far.
  std::vector<std::vector<EntityId>> open;
};

struct Window::Prepaint {
  Frame& frame;
  struct Deferred {
    Node* node;
    Point origin;
    int dispatch_parent;
    std::string base, implicit_id;
  };
  std::vector<Deferred> deferred;
  std::set<std::string> used_state;
  Size viewport;
};

void Window::draw() {
  App::UpdateScope scope(app_);
  dirty_ = false;
  RenderPass pass;
  pass.frame = frame_count_ + 1;
  pass.all = std::exchange(rerender_all_, false);
  pass.notified = std::exchange(notified_views_, {});
  pass_ = &pass;
  Frame frame;
  render_phase(frame);
  layout_phase(frame);
  pass_ = nullptr;
  std::erase_if(view_cache_, [&](auto& kv) { return kv.second.frame != pass.frame; });
  std::sort(pass.views.begin(), pass.views.end());
  pass.views.erase(std::unique(pass.views.begin(), pass.views.end()), pass.views.end());
  frame.views = std::move(pass.views);
  views_rendered_ = pass.rendered;
  prepaint_phase(frame);
  paint_phase(frame);
  finish_frame(std::move(frame));
}

// ---- render

bool Window::expand(Node& n, Node* parent, const ResolvedText& text, bool retained) {
  ResolvedText inherited = inherit(text, n.style.text);
  // A node kept from the last frame keeps its measurements until something under it changes.
  bool changed = !retained || inherited != n.layout.text;
  if (changed) {
    n.layout = Node::Layout{};
    n.layout.text = inherited;
  }
  n.layout.parent = parent;
  n.layout.painted = false;
  changed |= n.kind == Node::Kind::List;  // lists build their items in every layout
  if (n.kind == Node::Kind::View && n.view().valid()) {
    n.children.clear();
    EntityId id = n.view().id();
    pass_->views.push_back(id);
    for (auto& open : pass_->open) open.push_back(id);
    if (!n.view().entity().slot()->value) return changed;
    // Entries stay put when others are added, so this reference outlives the walk below.
    CachedView& entry = view_cache_[id];
    // A view shown twice in one frame renders a second tree: nodes are never shared.
    bool first = entry.frame != pass_->frame;
    bool usable = first && entry.element && !pass_->all && !pass_->notified.count(id);
    if (usable && !entry.has_list &&
        inherit(n.layout.text, entry.element->style.text) == entry.element->layout.text &&
        std::none_of(entry.contains.begin(), entry.contains.end(),
                     [&](EntityId v) { return pass_->notified.count(v) > 0; })) {
      // Nothing inside changed: the element keeps its layout of the last frame.
      Node& el = *entry.element;
      el.layout.parent = &n;
      el.layout.reuse = true;
      entry.frame = pass_->frame;
      for (EntityId v : entry.contains) {
        pass_->views.push_back(v);
        for (auto& open : pass_->open) open.push_back(v);
        if (auto it = view_cache_.find(v); it != view_cache_.end()) it->second.frame = pass_->frame;
      }
      n.children.push_back(entry.element);
      n.layout.inert = el.layout.inert;
      if (changed) return true;
      n.layout.reuse = true;
      return false;
    }
    std::shared_ptr<Node> el = usable ? entry.element : nullptr;
    bool keep = el != nullptr;
    if (!el) {
      el = n.view().render(*this, app_).ptr();
      ++pass_->rendered;
    }
    n.children.push_back(el);
    pass_->open.emplace_back();
    changed |= expand(*el, &n, n.layout.text, keep);
    if (first) {
      entry.frame = pass_->frame;
      entry.element = el;
      entry.contains = std::move(pass_->open.back());
      entry.has_list = contains_list(*el, view_cache_);
    }
    pass_->open.pop_back();
    n.layout.inert = el->layout.inert;
  } else {
    // A list's children are the items of its last layout, which its next layout builds or
    // takes back itself: walked here, views in them would render twice in one frame.
    if (n.kind != Node::Kind::List)
      for (auto& c : n.children) changed |= expand(*c, &n, n.layout.text, retained);
    n.layout.inert = inert_itself(n) && children_inert(n);
  }
  if (changed && retained) {
    n.layout.measured.clear();
    n.layout.max_content_width.reset();
  }
  n.layout.reuse = !changed;
  return changed;
}

bool Window::keep_list_item(Node& n, Node* parent, const ResolvedText& text,
                            const std::vector<Node*>& views) {
  if (inherit(text, n.style.text) != n.layout.text) return false;
  // A frame that renders every view again walks the item for the views in it; the rest of the
  // item is the element its key promises.
  if (pass_->all && !views.empty()) return false;
  for (const Node* v : views) {
    if (!v->view().valid() || !v->view().entity().slot()->value) return false;
    const EntityId id = v->view().id();
    if (pass_->notified.count(id)) return false;
    // Its element of the last frame is still the cached one, shown nowhere else in this frame.
    auto it = view_cache_.find(id);
    if (it == view_cache_.end() || !it->second.element || it->second.has_list ||
        it->second.frame == pass_->frame || v->children.size() != 1 ||
        v->children.front() != it->second.element)
      return false;
  }
  n.layout.parent = parent;
  n.layout.reuse = true;
  for (const Node* v : views) {
    const EntityId id = v->view().id();
    pass_->views.push_back(id);
    for (auto& open : pass_->open) open.push_back(id);
    view_cache_[id].frame = pass_->frame;
  }
  return true;
}

std::shared_ptr<Node> Window::overlay_node(const AnyView& v) {
  if (!v.valid() || !v.entity().slot()->value) return nullptr;
  auto wrapper = std::make_shared<Node>();
  wrapper->kind = Node::Kind::View;
  wrapper->content = v;
  return wrapper;
}

void Window::render_phase(Frame& frame) {
  auto root = std::make_shared<Node>();
  root->kind = Node::Kind::View;
  root->content = root_;
  root->style.width = px(viewport_size().width);
  root->style.height = px(viewport_size().height);
  ResolvedText base;
  base.font_size = rem_size_;
  expand(*root, nullptr, base, false);
  frame.root = root;
  // The tooltip and the drag preview float over everything.
  if (tooltip_)
    if (auto n = overlay_node(tooltip_->view))
      frame.overlays.push_back({n, tooltip_->position, "#tooltip"});
  if (auto& drag = app_.active_drag(); drag && drag->window == id_)
    if (auto n = overlay_node(drag->preview))
      frame.overlays.push_back({n, drag->position, "#drag"});
  for (auto& o : frame.overlays) expand(*o.node, root.get(), base, false);
}

// ---- layout

void Window::layout_phase(Frame& frame) {
  Size vs = viewport_size();
  LayoutContext lcx{
      *this, app_, app_.text_system(), rem_size_,
      [this](Node& n, Node* parent, const ResolvedText& text, bool retained) {
        expand(n, parent, text, retained);
      },
      [this](Node& n, Node* parent, const ResolvedText& text, const std::vector<Node*>& views) {
        return keep_list_item(n, parent, text, views);
      }};
  Node& root = *frame.root;
  layout_node(root, vs.width, vs.height, vs.width, vs.height, lcx);
  if (!root.children.empty()) {
    // The root view is as large as the window whatever its own size says.
    Node& top = *root.children.front();
    if (top.style.width.is_auto() && top.style.height.is_auto())
      layout_node(top, vs.width, vs.height, vs.width, vs.height, lcx);
  }
  for (auto& o : frame.overlays)
    layout_node(*o.node, std::nullopt, std::nullopt, vs.width, vs.height, lcx);
}

// ---- prepaint

void Window::prepaint_node(Node& n, Point parent_origin, Bounds clip, int dparent,
                           const std::string& base, const std::string& implicit_id, Prepaint& pp,
                           bool allow_defer) {
  if (n.style.display_none) return;
  if (n.interactivity().deferred && allow_defer) {
    pp.deferred.push_back({&n, parent_origin, dparent, base, implicit_id});
    return;
  }
  Point origin = parent_origin + n.layout.position;
  if (n.interactivity().window_anchor) origin = *n.interactivity().window_anchor;
  if (n.interactivity().deferred) {
    // Popovers and menus stay inside the window, clear of its edges.
    origin.x = clamp_axis(origin.x, n.layout.size.width, pp.viewport.width);
    origin.y = clamp_axis(origin.y, n.layout.size.height, pp.viewport.height);
  }
  const std::string& own = n.id.empty() ? implicit_id : n.id;
  if (own.empty())
    n.layout.key.clear();
  else
    n.layout.key = base + "/" + own;
#ifndef NDEBUG
  if (n.layout.key.empty()) {
    if (const char* what = stateful_feature(n)) {
      // Without an id its state would follow whatever element takes its place.
      std::fprintf(stderr, "kit: an element that %s needs an id\n", what);
      std::abort();
    }
  }
#endif
  n.layout.bounds = {origin, n.layout.size};
  n.layout.clip = n.layout.bounds.intersect(clip);
  n.layout.painted = true;
  n.layout.hovered = !n.layout.key.empty() && hovered_keys_.count(n.layout.key) > 0;
  Frame& frame = pp.frame;
  int me = dparent;
  bool dispatchable = n.interactivity().key_context || n.interactivity().tracked_focus.valid() ||
                      !n.interactivity().actions.empty() || !n.interactivity().key_down.empty() ||
                      !n.interactivity().key_up.empty() || n.interactivity().input_handler ||
                      frame.dispatch.empty();
  if (dispatchable) {
    me = static_cast<int>(frame.dispatch.size());
    frame.dispatch.push_back({&n, dparent, n.interactivity().key_context});
    if (n.interactivity().tracked_focus.valid())
      frame.focus_nodes[n.interactivity().tracked_focus.id()] = me;
  }
  if (!n.style.visible) return;
  // Nothing of an element outside the visible area is drawn; its children are still visited
  // for the dispatch tree (and may be absolute or deferred elsewhere) unless none matters.
  bool shown = !n.layout.clip.empty();
  if (!shown && n.layout.inert && content_stays_inside(n)) {
    // Kept from an earlier frame, its descendants may still say they were painted.
    unpaint_children(n);
    return;
  }
  frame.paint_order.push_back(&n);
  if (shown) frame.steps.push_back({Frame::PaintStep::Kind::Draw, &n});
  if (n.kind == Node::Kind::List) n.list()->translate(origin);

  const Style& s = n.style;
  bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
  Bounds child_clip = clip;
  Point child_origin = origin;
  if (clips) {
    child_clip = n.layout.clip;
    if (shown) frame.steps.push_back({Frame::PaintStep::Kind::PushClip, &n});
  }
  bool scrolls = s.overflow_y == Overflow::Scroll || s.overflow_x == Overflow::Scroll;
  if (scrolls && !n.layout.key.empty()) {
    Point& off = scroll_offsets_[n.layout.key];
    pp.used_state.insert(n.layout.key);
    float max_y = std::max(0.f, n.layout.content_size.height - n.layout.size.height);
    float max_x = std::max(0.f, n.layout.content_size.width - n.layout.size.width);
    off.y = std::clamp(off.y, 0.f, max_y);
    off.x = std::clamp(off.x, 0.f, max_x);
    child_origin = origin - off;
  }
  if (!n.children.empty()) {
    // A view starts a scope of its own: ids are unique within the view that renders them.
    if (n.kind == Node::Kind::View && n.view().valid())
      prepaint_children(n, child_origin, child_clip, me, std::to_string(n.view().id()) + ":", pp);
    else
      prepaint_children(n, child_origin, child_clip, me, n.layout.key.empty() ? base : n.layout.key,
                        pp);
  }
  if (clips && shown) frame.steps.push_back({Frame::PaintStep::Kind::PopClip, &n});
}

void Window::prepaint_children(Node& n, Point child_origin, Bounds child_clip, int me,
                               const std::string& child_base, Prepaint& pp) {
  bool list = n.kind == Node::Kind::List;
  // In-flow children first, absolute ones over them.
  for (int pass = 0; pass < 2; ++pass) {
    size_t ix = 0;
    for (auto& c : n.children) {
      bool abs = c->style.position == Position::Absolute;
      if ((pass == 0) != abs) {
        // List items without an id are known by their index.
        if (list)
          prepaint_node(*c, child_origin, child_clip, me, child_base, index_id(ix), pp, true);
        else
          prepaint_node(*c, child_origin, child_clip, me, child_base, kNoId, pp, true);
      }
      ++ix;
    }
  }
}

void Window::prepaint_phase(Frame& frame) {
  Prepaint pp{frame, {}, {}, viewport_size()};
  Bounds window_clip{{0, 0}, pp.viewport};
  prepaint_node(*frame.root, {0, 0}, window_clip, -1, "w:", "", pp, true);
  for (size_t i = 0; i < pp.deferred.size(); ++i) {
    auto d = pp.deferred[i];
    prepaint_node(*d.node, d.origin, window_clip, d.dispatch_parent, d.base, d.implicit_id, pp,
                  false);
  }
  // Overlays are painted but never hit: the pointer is always over the drag preview.
  size_t hittable = frame.paint_order.size();
  for (auto& o : frame.overlays) {
    o.node->layout.position = o.position;
    prepaint_node(*o.node, {0, 0}, window_clip, 0, "w:", o.name, pp, false);
  }
  frame.paint_order.resize(hittable);
  // State no element of this frame used belongs to elements that are gone.
  std::erase_if(scroll_offsets_, [&](auto& kv) { return !pp.used_state.count(kv.first); });
}

// ---- paint

void Window::paint_node(Node& n, Scene& scene) {
  // The style is copied only when hover or a drag refines it.
  std::optional<Style> refined;
  auto refine = [&](const StyleRefinement& r) {
    if (!refined) refined = n.style;
    r.apply(*refined);
  };
  if (n.layout.hovered && n.interactivity().hover_style) refine(*n.interactivity().hover_style);
  if (!n.interactivity().group_hover.empty()) {
    for (Node* p = n.layout.parent; p; p = p->layout.parent)
      for (auto& [g, refinement] : n.interactivity().group_hover)
        if (p->interactivity().group == g && p->layout.hovered) refine(refinement);
  }
  if (auto& drag = app_.active_drag(); drag && n.layout.hovered)
    for (auto& d : n.interactivity().drag_over)
      if (d.type == drag->type) refine(d.style);
  const Style& s = refined ? *refined : n.style;
  const Bounds& b = n.layout.bounds;
  if (s.background || s.border_widths != Edges<float>{} || s.shadow) {
    scene.primitives.emplace_back(
        std::in_place_type<QuadPrimitive>,
        QuadPrimitive{b, s.background, s.border_widths, s.border_color, s.border_style,
                      s.corner_radius, s.shadow, s.opacity});
  }
  ResolvedText text = n.layout.text;
  if (s.text.color) text.color = *s.text.color;
  switch (n.kind) {
    case Node::Kind::Text: {
      float y = b.top() + s.padding.top.resolve(std::nullopt, rem_size_).value_or(0);
      float x = b.left() + s.padding.left.resolve(std::nullopt, rem_size_).value_or(0);
      for (auto& line : n.layout.text_layout.lines) {
        auto shaped = line_layouts_.layout_line(
            line.text, text.font_size, text.monospace,
            runs_for_line(n.runs(), line.byte_start, line.text.size(), text));
        scene.primitives.emplace_back(
            std::in_place_type<TextPrimitive>,
            TextPrimitive{{x, y + line.top}, line.text, text, line.width, shaped, line.height});
      }
      break;
    }
    case Node::Kind::Image:
    case Node::Kind::Svg:
      scene.primitives.push_back(
          ImagePrimitive{b, n.source(), s.corner_radius, n.kind == Node::Kind::Svg, s.text.color});
      break;
    case Node::Kind::Custom:
      n.custom()->paint(b, text, scene, *this, app_);
      break;
    default:
      break;
  }
}

void Window::paint_phase(Frame& frame) {
  for (auto& step : frame.steps) {
    switch (step.kind) {
      case Frame::PaintStep::Kind::Draw:
        paint_node(*step.node, frame.scene);
        break;
      case Frame::PaintStep::Kind::PushClip:
        frame.scene.primitives.emplace_back(std::in_place_type<ClipPush>,
                                            ClipPush{step.node->layout.clip});
        break;
      case Frame::PaintStep::Kind::PopClip:
        frame.scene.primitives.emplace_back(std::in_place_type<ClipPop>, ClipPop{});
        break;
    }
  }
}

void Window::finish_frame(Frame frame) {
  // Overlays hang under the root so queries of the frame find them.
  for (auto& o : frame.overlays) frame.root->children.push_back(o.node);
  frame_ = std::move(frame);
  ++frame_count_;
  line_layouts_.finish_frame();
  platform_->present(frame_.scene);

  // The cursor of the innermost hovered element that sets one.
  CursorStyle cursor = CursorStyle::Arrow;
  for (Node* n : hit_path(mouse_))
    if (n->style.cursor) {
      cursor = *n->style.cursor;
      break;
    }
  platform_->set_cursor(cursor);

  auto callbacks = std::move(next_frame_);
  next_frame_.clear();
  for (auto& cb : callbacks) cb(*this, app_);
  // Focus bookkeeping follows the new tree.
  if (focus_path() != delivered_focus_path_) schedule_focus_change();
}

}  // namespace kit
