#pragma once
// The retained element tree each render builds: blocks with flex layout, text, images, SVG
// icons, embedded views, virtualised lists and custom elements (text editors, Markdown).
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "kit/action.hpp"
#include "kit/focus.hpp"
#include "kit/input.hpp"
#include "kit/key_context.hpp"
#include "kit/scene.hpp"
#include "kit/style.hpp"
#include "kit/text_system.hpp"
#include "kit/view.hpp"

namespace kit {

class Window;
class App;
class ListState;
class Element;
struct Node;

// Element types the core does not know (the text editor, the Markdown view) implement this.
class CustomElement {
 public:
  virtual ~CustomElement() = default;
  // The size wanted under a width limit (none: unconstrained).
  virtual Size measure(std::optional<float> max_width, const ResolvedText& text, Window& window,
                       App& app) = 0;
  // Called once the element's bounds are known, in paint order.
  virtual void paint(Bounds bounds, const ResolvedText& text, Scene& scene, Window& window,
                     App& app) = 0;
};

// The input-method protocol of a text component (text fields, editors), used while its focus
// handle has the focus. Offsets are bytes of the component's UTF-8 text; ranges past the end
// are clamped by the component. Typed text arrives here from the platform once the key map
// has not taken the key, and while the component has marked (composing) text, keys go to the
// platform's input method before the key map.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual std::optional<SelectedRange> selected_text_range(Window& window, App& app) = 0;
  virtual std::optional<TextRange> marked_text_range(Window& window, App& app) = 0;
  virtual std::string text_for_range(TextRange range, Window& window, App& app) = 0;
  // Replaces `range` (none: the marked text, else the selection) with committed text and
  // ends any composition.
  virtual void replace_text_in_range(std::optional<TextRange> range, std::string_view text,
                                     Window& window, App& app) = 0;
  // Replaces `range` (chosen as above) with composition text and marks it; `selected` is the
  // selection within the new text (none: a caret after it).
  virtual void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view text,
                                              std::optional<TextRange> selected, Window& window,
                                              App& app) = 0;
  virtual void unmark_text(Window& window, App& app) = 0;
  // Window bounds of the text in `range` (the caret when empty), where the input method
  // places its candidate window.
  virtual std::optional<Bounds> bounds_for_range(TextRange range, Window& window, App& app) = 0;
  // The whole text and the caret, unless a component offers less.
  virtual std::optional<SurroundingText> surrounding_text(Window& window, App& app) {
    auto sel = selected_text_range(window, app);
    if (!sel) return std::nullopt;
    size_t caret = sel->reversed ? sel->range.start : sel->range.end;
    return SurroundingText{text_for_range({0, SIZE_MAX}, window, app), caret};
  }
};

template <typename E>
using Listener = std::function<void(const E&, Window&, App&)>;

struct DragSource {
  std::type_index type = typeid(void);
  std::shared_ptr<const void> payload;
  std::function<AnyView(Point, Window&, App&)> preview;
};

// What an element does besides being drawn: identity in the dispatch tree, focus, text
// input, hover and drag styles, and every listener. Most elements have none of it, so it
// lives in a side table allocated on first use.
struct Interactivity {
  std::optional<KeyContext> key_context;
  FocusHandle tracked_focus;
  std::shared_ptr<InputHandler> input_handler;
  std::optional<StyleRefinement> hover_style;
  std::string group;
  std::vector<std::pair<std::string, StyleRefinement>> group_hover;
  bool deferred = false;               // painted over everything else, after the tree
  std::optional<Point> window_anchor;  // painted at this window position, kept inside the window
  std::function<AnyView(Window&, App&)> tooltip;

  struct MouseDown {
    DispatchPhase phase;
    std::optional<MouseButton> button;
    Listener<MouseDownEvent> fn;
  };
  struct MouseUp {
    DispatchPhase phase;
    std::optional<MouseButton> button;
    Listener<MouseUpEvent> fn;
  };
  struct KeyDown {
    DispatchPhase phase;
    Listener<KeyDownEvent> fn;
  };
  struct ActionListener {
    std::type_index type;
    DispatchPhase phase;
    std::function<void(const Action&, Window&, App&)> fn;
  };
  struct DragOver {
    std::type_index type;
    StyleRefinement style;
  };
  struct Drop {
    std::type_index type;
    std::function<void(const void*, Window&, App&)> fn;
  };
  struct DragMove {
    std::type_index type;
    std::function<void(const DragMoveEvent&, const void*, Window&, App&)> fn;
  };
  std::vector<MouseDown> mouse_down;
  std::vector<MouseUp> mouse_up;
  std::vector<Listener<MouseMoveEvent>> mouse_move;
  std::vector<Listener<MouseMoveEvent>> mouse_drag;
  std::vector<Listener<ClickEvent>> click;
  std::vector<Listener<MouseDownEvent>> mouse_down_out;
  std::vector<Listener<ScrollWheelEvent>> scroll_wheel;
  std::vector<KeyDown> key_down;
  std::vector<Listener<KeyUpEvent>> key_up;
  std::vector<Listener<ModifiersChangedEvent>> modifiers_changed;
  std::vector<ActionListener> actions;
  std::optional<DragSource> drag;
  std::vector<DragOver> drag_over;
  std::vector<Drop> drops;
  std::vector<DragMove> drag_moves;
  std::vector<std::function<void(bool, Window&, App&)>> hover_listeners;
};

struct TextContent {
  std::string text;
  std::vector<TextRun> runs;  // styles over its bytes; none: the inherited style
};

struct ListContent {
  std::shared_ptr<ListState> state;
  std::function<Element(size_t, Window&, App&)> render_item;
  // An item's key: equal keys promise the same element, so an item whose key did not change
  // since the last frame keeps that frame's element and layout. None: built anew every frame.
  std::function<std::optional<uint64_t>(size_t, App&)> item_key;
};

struct Node {
  enum class Kind { Block, Text, Image, Svg, View, List, Custom };
  Kind kind = Kind::Block;
  Style style;
  std::string id;
  std::vector<std::shared_ptr<Node>> children;
  // What the kind holds: text, an image or SVG source, a view, a list, a custom element.
  std::variant<std::monostate, TextContent, std::string, AnyView, ListContent,
               std::shared_ptr<CustomElement>>
      content;

  const std::string& text() const;  // Text (empty otherwise)
  const std::vector<TextRun>& runs() const;
  const std::string& source() const;  // Image, Svg
  const AnyView& view() const;        // View (invalid otherwise)
  ListState* list() const;            // List
  const ListContent* list_content() const;
  CustomElement* custom() const;  // Custom

  const Interactivity& interactivity() const { return extra_ ? *extra_ : kNone; }
  Interactivity& interactivity_mut() {
    if (!extra_) extra_ = std::make_unique<Interactivity>();
    return *extra_;
  }

  // Filled by layout and paint.
  struct Layout {
    Point position;  // relative to the parent's border box
    Size size;
    Bounds bounds;  // window coordinates
    Bounds clip;    // visible part
    Size content_size;
    ResolvedText text;
    TextLayout text_layout;
    std::optional<float> max_content_width;
    struct Measured {
      std::optional<float> width, height, avail_w, avail_h;
      Size size;
    };
    std::vector<Measured> measured;  // measurements by constraints, for as long as the node lives
    // The constraints of the last final layout; a view's element that did not change keeps
    // that layout into the next frame when its constraints are the same.
    Measured last_final;
    bool reuse = false;
    // Nothing in the subtree has an id, a listener or a place in the dispatch tree: out of
    // view, prepaint need not visit it.
    bool inert = false;
    Node* parent = nullptr;
    // The element's identity across frames: its view and explicit id (empty: none).
    std::string key;
    bool painted = false;
    bool hovered = false;
  } layout;

 private:
  static const Interactivity kNone;
  std::unique_ptr<Interactivity> extra_;
};

// A handle on a node under construction. Copies share the node.
class Element {
 public:
  Element() : node_(std::make_shared<Node>()) {}
  explicit Element(std::shared_ptr<Node> n) : node_(std::move(n)) {}
  Node& node() const { return *node_; }
  const std::shared_ptr<Node>& ptr() const { return node_; }

  // Identity and dispatch.
  Element& id(std::string id);
  Element& key_context(std::string_view context);
  Element& key_context(KeyContext context);
  Element& track_focus(const FocusHandle& handle);
  Element& input_handler(std::shared_ptr<InputHandler> handler);

  // Layout.
  Element& flex_row();
  Element& flex_col();
  Element& grow(float g = 1);
  Element& shrink(float s = 1);
  Element& shrink_0() { return shrink(0); }
  Element& basis(Length l);
  Element& flex_1();  // grow 1, shrink 1, basis 0
  Element& w(Length l);
  Element& h(Length l);
  Element& size(Length l) { return w(l).h(l); }
  Element& w_full() { return w(full()); }
  Element& h_full() { return h(full()); }
  Element& size_full() { return w_full().h_full(); }
  Element& min_w(Length l);
  Element& min_h(Length l);
  Element& max_w(Length l);
  Element& max_h(Length l);
  Element& p(Length l);
  Element& px(Length l);
  Element& py(Length l);
  Element& pt(Length l);
  Element& pr(Length l);
  Element& pb(Length l);
  Element& pl(Length l);
  Element& m(Length l);
  Element& mt(Length l);
  Element& mr(Length l);
  Element& mb(Length l);
  Element& ml(Length l);
  Element& mx_auto();
  Element& gap(Length l);
  Element& absolute();
  Element& relative();
  Element& top(Length l);
  Element& right(Length l);
  Element& bottom(Length l);
  Element& left(Length l);
  Element& inset_0();
  Element& overflow_hidden();
  Element& overflow_x_hidden();
  Element& overflow_y_scroll();
  Element& items(Align a);
  Element& items_center() { return items(Align::Center); }
  Element& items_start() { return items(Align::Start); }
  Element& self_align(Align a);
  Element& justify(Justify j);
  Element& justify_center() { return justify(Justify::Center); }
  Element& justify_between() { return justify(Justify::SpaceBetween); }
  Element& hidden(bool hide = true);    // takes no space
  Element& invisible(bool inv = true);  // takes space, not painted or hit

  // Painting.
  Element& bg(Hsla c);
  Element& border(float width, Hsla color);
  Element& border_b(float width, Hsla color);
  Element& border_l(float width, Hsla color);
  Element& border_dashed();
  Element& rounded(float radius);
  Element& shadow();
  Element& opacity(float o);
  Element& cursor(CursorStyle c);
  Element& text_size(float px_size);
  Element& text_color(Hsla c);
  Element& text_role(TextRole r);
  Element& font_weight(FontWeight w);
  Element& italic();
  Element& monospace();
  Element& whitespace_nowrap();
  Element& line_height(float multiple);
  // Style runs over a text element's bytes (highlights, selections, emphasis).
  Element& text_runs(std::vector<TextRun> runs);
  Element& style(const Style& s);
  Style& style_mut() { return node_->style; }

  Element& hover(StyleRefinement s);
  Element& group(std::string name);
  Element& group_hover(std::string group, StyleRefinement s);
  Element& deferred();
  Element& tooltip(std::function<AnyView(Window&, App&)> build);

  // Children.
  Element& child(const Element& e);
  Element& child(std::string_view text_content);
  Element& children(const std::vector<Element>& es);

  // Mouse.
  Element& on_mouse_down(MouseButton b, Listener<MouseDownEvent> fn);
  Element& capture_mouse_down(MouseButton b, Listener<MouseDownEvent> fn);
  Element& on_any_mouse_down(Listener<MouseDownEvent> fn);
  Element& on_mouse_up(MouseButton b, Listener<MouseUpEvent> fn);
  Element& on_mouse_move(Listener<MouseMoveEvent> fn);
  // Moves while a button pressed on this element is held, wherever the pointer goes.
  Element& on_mouse_drag(Listener<MouseMoveEvent> fn);
  Element& on_click(Listener<ClickEvent> fn);
  // Capture phase, for a press outside this element's bounds.
  Element& on_mouse_down_out(Listener<MouseDownEvent> fn);
  Element& on_scroll_wheel(Listener<ScrollWheelEvent> fn);
  Element& on_hover(std::function<void(bool, Window&, App&)> fn);

  // Keys and actions.
  Element& on_key_down(Listener<KeyDownEvent> fn);
  Element& capture_key_down(Listener<KeyDownEvent> fn);
  Element& on_key_up(Listener<KeyUpEvent> fn);
  Element& on_modifiers_changed(Listener<ModifiersChangedEvent> fn);
  template <typename A>
  Element& on_action(std::function<void(const A&, Window&, App&)> fn) {
    return add_action(typeid(A), DispatchPhase::Bubble,
                      [fn = std::move(fn)](const Action& a, Window& w, App& app) {
                        fn(static_cast<const A&>(a), w, app);
                      });
  }
  template <typename A>
  Element& capture_action(std::function<void(const A&, Window&, App&)> fn) {
    return add_action(typeid(A), DispatchPhase::Capture,
                      [fn = std::move(fn)](const Action& a, Window& w, App& app) {
                        fn(static_cast<const A&>(a), w, app);
                      });
  }
  Element& add_action(std::type_index type, DispatchPhase phase,
                      std::function<void(const Action&, Window&, App&)> fn);

  // Drag and drop with typed payloads.
  template <typename T>
  Element& on_drag(T payload, std::function<AnyView(const T&, Point, Window&, App&)> preview) {
    auto p = std::make_shared<const T>(std::move(payload));
    node_->interactivity_mut().drag =
        DragSource{typeid(T), p, [p, preview = std::move(preview)](Point pos, Window& w, App& app) {
                     return preview(*p, pos, w, app);
                   }};
    return *this;
  }
  template <typename T>
  Element& drag_over(StyleRefinement s) {
    node_->interactivity_mut().drag_over.push_back({typeid(T), s});
    return *this;
  }
  template <typename T>
  Element& on_drop(std::function<void(const T&, Window&, App&)> fn) {
    node_->interactivity_mut().drops.push_back(
        {typeid(T), [fn = std::move(fn)](const void* v, Window& w, App& app) {
           fn(*static_cast<const T*>(v), w, app);
         }});
    return *this;
  }
  template <typename T>
  Element& on_drag_move(std::function<void(const DragMoveEvent&, const T&, Window&, App&)> fn) {
    node_->interactivity_mut().drag_moves.push_back(
        {typeid(T), [fn = std::move(fn)](const DragMoveEvent& e, const void* v, Window& w,
                                         App& app) { fn(e, *static_cast<const T*>(v), w, app); }});
    return *this;
  }

 private:
  std::shared_ptr<Node> node_;
};

Element div();
Element text(std::string content);
Element img(std::string source);
Element svg(std::string path);
Element view(AnyView v);
template <typename T>
Element view(const Entity<T>& e) {
  return view(AnyView::from(e));
}
Element custom(std::shared_ptr<CustomElement> element);
// Nothing at all: a block of size zero that is not painted.
Element empty();

}  // namespace kit
