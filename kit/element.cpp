/*
 * Builds a tree of interface nodes through chained calls. Factories such as text() and img() make
 * an Element and give its node a kind and the content to match; the setters record style, children
 * and listeners in that node and return the same Element. A setting with one value is overwritten
 * by a later call, while listeners, children and group hover styles are appended in call order. On
 * the reading side, the Node accessors pick the content out by type and answer with a shared empty
 * value or null when the node holds another type.
 */
#include "kit/element.hpp"

namespace kit {

// `arg` may be empty, and `body` may hold several statements because semicolons do not split macro
// arguments; a comma outside parentheses would.
#define KIT_STYLE(method, arg, body) \
  Element& Element::method(arg) {    \
    auto& s = node_->style;          \
    (void)s;                         \
    body;                            \
    return *this;                    \
  }

Element& Element::id(std::string id) {
  node_->id = std::move(id);
  return *this;
}
Element& Element::key_context(std::string_view context) {
  // Both overloads replace the context set before, so the last call counts.
  node_->interactivity_mut().key_context = KeyContext::parse(context);
  return *this;
}
Element& Element::key_context(KeyContext context) {
  node_->interactivity_mut().key_context = std::move(context);
  return *this;
}
Element& Element::track_focus(const FocusHandle& handle) {
  node_->interactivity_mut().tracked_focus = handle;
  return *this;
}
Element& Element::input_handler(std::shared_ptr<InputHandler> handler) {
  node_->interactivity_mut().input_handler = std::move(handler);
  return *this;
}

// Order counts among these setters: p() and then px() keeps the new left and right padding, the
// other way round p() overwrites them, and style() replaces everything set before it. kit::px is
// spelled out because a plain px inside a member finds Element::px.
KIT_STYLE(flex_row, , s.direction = FlexDirection::Row)
KIT_STYLE(flex_col, , s.direction = FlexDirection::Column)
KIT_STYLE(grow, float g, s.grow = g)
KIT_STYLE(shrink, float v, s.shrink = v)
KIT_STYLE(basis, Length l, s.basis = l)
KIT_STYLE(flex_1, , s.grow = 1; s.shrink = 1; s.basis = kit::px(0))
KIT_STYLE(w, Length l, s.width = l)
KIT_STYLE(h, Length l, s.height = l)
KIT_STYLE(min_w, Length l, s.min_width = l)
KIT_STYLE(min_h, Length l, s.min_height = l)
KIT_STYLE(max_w, Length l, s.max_width = l)
KIT_STYLE(max_h, Length l, s.max_height = l)
KIT_STYLE(p, Length l, s.padding = Edges<Length>::all(l))
KIT_STYLE(px, Length l, s.padding.left = l; s.padding.right = l)
KIT_STYLE(py, Length l, s.padding.top = l; s.padding.bottom = l)
KIT_STYLE(pt, Length l, s.padding.top = l)
KIT_STYLE(pr, Length l, s.padding.right = l)
KIT_STYLE(pb, Length l, s.padding.bottom = l)
KIT_STYLE(pl, Length l, s.padding.left = l)
KIT_STYLE(m, Length l, s.margin = Edges<Length>::all(l))
KIT_STYLE(mt, Length l, s.margin.top = l)
KIT_STYLE(mr, Length l, s.margin.right = l)
KIT_STYLE(mb, Length l, s.margin.bottom = l)
KIT_STYLE(ml, Length l, s.margin.left = l)
KIT_STYLE(mx_auto, , s.margin.left = auto_length(); s.margin.right = auto_length())
KIT_STYLE(gap, Length l, s.gap = l)
KIT_STYLE(absolute, , s.position = Position::Absolute)
KIT_STYLE(relative, , s.position = Position::Relative)
KIT_STYLE(top, Length l, s.inset.top = l)
KIT_STYLE(right, Length l, s.inset.right = l)
KIT_STYLE(bottom, Length l, s.inset.bottom = l)
KIT_STYLE(left, Length l, s.inset.left = l)
KIT_STYLE(inset_0, , s.inset = Edges<Length>::all(kit::px(0)))
KIT_STYLE(overflow_hidden, , s.overflow_x = Overflow::Clip; s.overflow_y = Overflow::Clip)
KIT_STYLE(overflow_x_hidden, , s.overflow_x = Overflow::Clip)
KIT_STYLE(overflow_y_scroll, , s.overflow_y = Overflow::Scroll; s.overflow_x = Overflow::Clip)
KIT_STYLE(items, Align a, s.align_items = a)
KIT_STYLE(self_align, Align a, s.align_self = a)
KIT_STYLE(justify, Justify j, s.justify = j)
KIT_STYLE(hidden, bool hide, s.display_none = hide)
KIT_STYLE(invisible, bool inv, s.visible = !inv)
KIT_STYLE(bg, Hsla c, s.background = c)
KIT_STYLE(border_dashed, , s.border_style = BorderStyle::Dashed)
KIT_STYLE(rounded, float r, s.corner_radius = r)
KIT_STYLE(shadow, , s.shadow = true)
KIT_STYLE(opacity, float o, s.opacity = o)
KIT_STYLE(cursor, CursorStyle c, s.cursor = c)
KIT_STYLE(text_size, float v, s.text.font_size = v)
KIT_STYLE(text_color, Hsla c, s.text.color = c)
KIT_STYLE(text_role, TextRole r, s.text.role = r)
KIT_STYLE(font_weight, FontWeight v, s.text.weight = v)
KIT_STYLE(italic, , s.text.italic = true)
KIT_STYLE(monospace, , s.text.monospace = true)
KIT_STYLE(whitespace_nowrap, , s.text.wrap = false)
KIT_STYLE(line_height, float v, s.text.line_height = v)
KIT_STYLE(style, const Style& v, s = v)

#undef KIT_STYLE

Element& Element::border(float width, Hsla color) {
  node_->style.border_widths = Edges<float>::all(width);
  node_->style.border_color = color;
  return *this;
}
Element& Element::border_b(float width, Hsla color) {
  // One colour serves all four sides: border_l(2, red) followed by border_b(1, blue) leaves both
  // borders blue, the left one still 2 wide.
  node_->style.border_widths.bottom = width;
  node_->style.border_color = color;
  return *this;
}
Element& Element::border_l(float width, Hsla color) {
  node_->style.border_widths.left = width;
  node_->style.border_color = color;
  return *this;
}
Element& Element::text_runs(std::vector<TextRun> runs) {
  // On a node whose content is not text, such as an image, the runs are dropped and the chain goes
  // on.
  if (auto* t = std::get_if<TextContent>(&node_->content)) t->runs = std::move(runs);
  return *this;
}
Element& Element::hover(StyleRefinement s) {
  // There is one hover refinement, and a later call replaces it; group_hover adds to a list
  // instead, so one element can hold styles for several groups.
  node_->interactivity_mut().hover_style = s;
  return *this;
}
Element& Element::group(std::string name) {
  node_->interactivity_mut().group = std::move(name);
  return *this;
}
Element& Element::group_hover(std::string group, StyleRefinement s) {
  node_->interactivity_mut().group_hover.emplace_back(std::move(group), s);
  return *this;
}
Element& Element::deferred() {
  node_->interactivity_mut().deferred = true;
  return *this;
}
Element& Element::tooltip(std::function<AnyView(Window&, App&)> build) {
  // Only the builder is stored here; no view is made until something calls it.
  node_->interactivity_mut().tooltip = std::move(build);
  return *this;
}

Element& Element::child(const Element& e) {
  node_->children.push_back(e.ptr());
  return *this;
}
// The text is copied into a node of its own, so the view need last only for this call.
Element& Element::child(std::string_view text_content) {
  return child(text(std::string(text_content)));
}
Element& Element::children(const std::vector<Element>& es) {
  for (auto& e : es) child(e);
  return *this;
}

// Bubble and capture listeners share the mouse_down list and are told apart by the phase stored
// with each. Repeated calls add listeners, they do not replace earlier ones.
Element& Element::on_mouse_down(MouseButton b, Listener<MouseDownEvent> fn) {
  node_->interactivity_mut().mouse_down.push_back({DispatchPhase::Bubble, b, std::move(fn)});
  return *this;
}
Element& Element::capture_mouse_down(MouseButton b, Listener<MouseDownEvent> fn) {
  node_->interactivity_mut().mouse_down.push_back({DispatchPhase::Capture, b, std::move(fn)});
  return *this;
}
Element& Element::on_any_mouse_down(Listener<MouseDownEvent> fn) {
  // The entry has the same shape as for a given button, with nullopt where the button would be.
  node_->interactivity_mut().mouse_down.push_back(
      {DispatchPhase::Bubble, std::nullopt, std::move(fn)});
  return *this;
}
Element& Element::on_mouse_up(MouseButton b, Listener<MouseUpEvent> fn) {
  node_->interactivity_mut().mouse_up.push_back({DispatchPhase::Bubble, b, std::move(fn)});
  return *this;
}
Element& Element::on_mouse_move(Listener<MouseMoveEvent> fn) {
  node_->interactivity_mut().mouse_move.push_back(std::move(fn));
  return *this;
}
Element& Element::on_mouse_drag(Listener<MouseMoveEvent> fn) {
  node_->interactivity_mut().mouse_drag.push_back(std::move(fn));
  return *this;
}
Element& Element::on_click(Listener<ClickEvent> fn) {
  node_->interactivity_mut().click.push_back(std::move(fn));
  return *this;
}
Element& Element::on_mouse_down_out(Listener<MouseDownEvent> fn) {
  node_->interactivity_mut().mouse_down_out.push_back(std::move(fn));
  return *this;
}
Element& Element::on_scroll_wheel(Listener<ScrollWheelEvent> fn) {
  node_->interactivity_mut().scroll_wheel.push_back(std::move(fn));
  return *this;
}
Element& Element::on_hover(std::function<void(bool, Window&, App&)> fn) {
  node_->interactivity_mut().hover_listeners.push_back(std::move(fn));
  return *this;
}
// Key-down listeners carry a phase as mouse-down ones do, while key-up and modifier listeners are
// stored without one and so have no capture variant here.
Element& Element::on_key_down(Listener<KeyDownEvent> fn) {
  node_->interactivity_mut().key_down.push_back({DispatchPhase::Bubble, std::move(fn)});
  return *this;
}
Element& Element::capture_key_down(Listener<KeyDownEvent> fn) {
  node_->interactivity_mut().key_down.push_back({DispatchPhase::Capture, std::move(fn)});
  return *this;
}
Element& Element::on_key_up(Listener<KeyUpEvent> fn) {
  node_->interactivity_mut().key_up.push_back(std::move(fn));
  return *this;
}
Element& Element::on_modifiers_changed(Listener<ModifiersChangedEvent> fn) {
  node_->interactivity_mut().modifiers_changed.push_back(std::move(fn));
  return *this;
}
// `type` records which action the listener is for, but `fn` takes the Action base, so a listener
// that needs the concrete action's data has to convert it itself.
Element& Element::add_action(std::type_index type, DispatchPhase phase,
                             std::function<void(const Action&, Window&, App&)> fn) {
  node_->interactivity_mut().actions.push_back({type, phase, std::move(fn)});
  return *this;
}

// The single definition of a static member: one default Interactivity, const, so nothing can
// change it for the nodes that share it.
const Interactivity Node::kNone{};

namespace {
// The accessors below return references, so their fallbacks need static lifetime; a temporary
// would be gone before the caller could read it.
const std::string kEmptyText;
const std::vector<TextRun> kNoRuns;
const AnyView kNoView;
}  // namespace

const std::string& Node::text() const {
  auto* t = std::get_if<TextContent>(&content);
  return t ? t->text : kEmptyText;
}
const std::vector<TextRun>& Node::runs() const {
  auto* t = std::get_if<TextContent>(&content);
  return t ? t->runs : kNoRuns;
}
// Images and SVGs keep a plain string while text keeps a TextContent, so source() is empty on a
// text node and text() is empty on an image.
const std::string& Node::source() const {
  auto* s = std::get_if<std::string>(&content);
  return s ? *s : kEmptyText;
}
const AnyView& Node::view() const {
  auto* v = std::get_if<AnyView>(&content);
  return v ? *v : kNoView;
}
const ListContent* Node::list_content() const {
  return std::get_if<ListContent>(&content);
}
// Null in two cases, for a node that is not a list and for a list without a state. The pointer
// does not keep the state alive; the node's content does.
ListState* Node::list() const {
  auto* l = list_content();
  return l ? l->state.get() : nullptr;
}
CustomElement* Node::custom() const {
  auto* c = std::get_if<std::shared_ptr<CustomElement>>(&content);
  return c ? c->get() : nullptr;
}

Element div() {
  return Element();
}

Element text(std::string content) {
  Element e;
  // Kind and content are separate fields that have to agree, since the accessors look at the
  // content alone. A new factory must set both.
  e.node().kind = Node::Kind::Text;
  e.node().content = TextContent{std::move(content), {}};
  return e;
}

Element img(std::string source) {
  Element e;
  e.node().kind = Node::Kind::Image;
  e.node().content = std::move(source);
  return e;
}

Element svg(std::string path) {
  Element e;
  // The content has the same type as an image's, so only the kind tells the two apart.
  e.node().kind = Node::Kind::Svg;
  e.node().content = std::move(path);
  return e;
}

Element view(AnyView v) {
  Element e;
  e.node().kind = Node::Kind::View;
  e.node().content = std::move(v);
  return e;
}

Element custom(std::shared_ptr<CustomElement> element) {
  Element e;
  e.node().kind = Node::Kind::Custom;
  e.node().content = std::move(element);
  return e;
}

Element empty() {
  Element e;
  // Unlike hidden(true) this leaves display_none alone: the node stays in the tree with zero width
  // and height and is not visible.
  e.w(kit::px(0)).h(kit::px(0)).invisible();
  return e;
}

}  // namespace kit

namespace kit {

Element AnyView::render(Window& window, App& app) const {
  // render_ is dereferenced directly, so it must be set before a view is rendered.
  return (*render_)(window, app);
}

}  // namespace kit
