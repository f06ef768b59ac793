/*
 * Shows a prompt as a fixed-size GTK window holding one drawing area and reports the answer
 * through a callback. The constructor measures everything once in lay_out; each draw then turns
 * the stored lines and button boxes into a scene for paint_scene. Between draws the selection is
 * what changes. Keys, clicks, closing and destruction all end in finish, which takes the callback
 * out, destroys the window, hands focus back and calls the callback last.
 */
#include "kit/gtk/prompt_window.hpp"

#include <algorithm>

namespace kit {

namespace {

constexpr float kWidth = 380, kPadding = 20, kGap = 8;
constexpr float kButtonHeight = 30, kButtonMinWidth = 80;
const Hsla kBackground = rgb(0xf4f4f4), kText = rgb(0x1a1a1a), kBorder = rgb(0xb8b8b8);
const Hsla kAccent = rgb(0x2f6fde), kOnAccent = rgb(0xffffff), kButton = rgb(0xffffff);

ResolvedText style(float size, FontWeight weight, Hsla colour) {
  ResolvedText s;
  s.font_size = size;
  s.weight = weight;
  s.color = colour;
  return s;
}
TextRun run_of(const ResolvedText& st, size_t len) {
  TextRun r;
  r.len = len;
  r.color = st.color;
  r.weight = st.weight;
  return r;
}

// These copy kText while being initialised, so they must stay below it: globals in one file are
// set up in order of declaration.
const ResolvedText kMessage = style(15, FontWeight::Bold, kText);
const ResolvedText kDetail = style(13, FontWeight::Normal, kText);
const ResolvedText kLabel = style(13, FontWeight::Normal, kText);

}  // namespace

PromptWindow::PromptWindow(GtkWindow* parent, PangoTextSystem& text, ImageCache& images,
                           PromptRequest request, Answer answer)
    : text_(text),
      images_(images),
      request_(std::move(request)),
      answer_(std::move(answer)),
      parent_(parent) {
  // A prompt with no buttons could only be closed: it gets the usual one.
  if (request_.buttons.empty()) request_.buttons.push_back("OK");
  // Must come after the default button is added, which needs a box, and before the drawing area
  // asks for size_.
  lay_out();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Takes a reference of our own, so window_ stays a valid pointer after finish destroys the
  // widget, until the destructor releases it.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), request_.message.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  }
  area_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(area_, static_cast<int>(size_.width), static_cast<int>(size_.height));
  // A drawing area does not receive button presses unless its event mask asks for them.
  gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(window_), area_);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

PromptWindow::~PromptWindow() {
  // Answers none if nobody has answered yet and does nothing otherwise; the window must be
  // destroyed before its last reference goes.
  finish(std::nullopt);
  g_object_unref(window_);
}

void PromptWindow::lay_out() {
  float inner = kWidth - 2 * kPadding;
  auto message = text_.layout(request_.message, kMessage, inner);
  float y = kPadding + message.size.height;
  message_ = std::move(message.lines);
  if (!request_.detail.empty()) {
    auto detail = text_.layout(request_.detail, kDetail, inner);
    y += kGap + detail.size.height;
    detail_ = std::move(detail.lines);
  }
  y += 2 * kGap;
  // Buttons in their order, the row aligned right.
  std::vector<float> widths;
  float total = 0;
  for (auto& label : request_.buttons) {
    // The 24 leaves 12 on each side of a label: one 70 wide gets a 94 button, one 30 wide is
    // raised from 54 to 80.
    float w = std::max(kButtonMinWidth, text_.layout(label, kLabel, std::nullopt).size.width + 24);
    widths.push_back(w);
    total += w + (widths.size() > 1 ? kGap : 0);
  }
  // Buttons of 80 and 94 total 182 with their gap, so the row starts at 178 and ends at 360, the
  // right padding edge. A row too wide for that starts at the left padding instead.
  float x = std::max(kPadding, kWidth - kPadding - total);
  for (size_t i = 0; i < widths.size(); ++i) {
    buttons_.push_back({{{x, y}, {widths[i], kButtonHeight}}, request_.buttons[i]});
    x += widths[i] + kGap;
  }
  // After the loop x is one gap past the last button. A 400 wide row starts at 20 and ends at 420,
  // which widens the window to 440.
  size_ = {std::max(kWidth, x - kGap + kPadding), y + kButtonHeight + kPadding};
}

Scene PromptWindow::scene() const {
  Scene s;
  QuadPrimitive back;
  back.bounds = {{0, 0}, size_};
  back.background = kBackground;
  s.primitives.push_back(back);
  // Walks down with the same paddings and gaps as lay_out, which has already fixed the button
  // boxes; change the spacing in both or text and buttons drift apart.
  float y = kPadding;
  auto lines = [&](const std::vector<TextLine>& ls, const ResolvedText& st) {
    float h = st.font_size * st.line_height;
    for (auto& l : ls) {
      auto line = text_.shape_line(l.text, st.font_size, false, {run_of(st, l.text.size())});
      s.primitives.push_back(TextPrimitive{{kPadding, y}, l.text, st, l.width, line});
      y += h;
    }
  };
  lines(message_, kMessage);
  if (!detail_.empty()) {
    y += kGap;
    lines(detail_, kDetail);
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto& b = buttons_[i];
    bool chosen = i == selected_;
    QuadPrimitive q;
    q.bounds = b.bounds;
    q.background = chosen ? kAccent : kButton;
    q.border_widths = Edges<float>::all(1);
    q.border_color = chosen ? kAccent : kBorder;
    q.corner_radius = 6;
    s.primitives.push_back(q);
    ResolvedText st = kLabel;
    st.color = chosen ? kOnAccent : kText;
    auto line = text_.shape_line(b.label, st.font_size, false, {run_of(st, b.label.size())});
    float box = st.font_size * st.line_height;
    s.primitives.push_back(
        TextPrimitive{{b.bounds.origin.x + (b.bounds.size.width - line->width) / 2,
                       b.bounds.origin.y + (kButtonHeight - box) / 2},
                      b.label,
                      st,
                      line->width,
                      line});
  }
  return s;
}

// The callback is moved out before anything else, so a call that comes back here while the window
// is destroyed or the answer is handled returns at once.
void PromptWindow::finish(std::optional<size_t> index) {
  if (!answer_) return;
  auto answer = std::move(answer_);
  // A moved-from std::function may still hold something; finished() and the check above need it
  // empty.
  answer_ = nullptr;
  gtk_widget_destroy(window_);
  // The keys go back to the window that asked (a window manager would do so; without one
  // nobody does).
  if (parent_ && gtk_widget_get_visible(GTK_WIDGET(parent_)))
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(parent_)))
      gdk_window_focus(gw, GDK_CURRENT_TIME);
  // Comes last and runs from a local, as the callback may delete this prompt; the event handlers
  // touch nothing of it after finish either.
  answer(index);
}

gboolean PromptWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* p = static_cast<PromptWindow*>(self);
  paint_scene(cr, p->scene(), p->text_, p->images_);
  return TRUE;
}

gboolean PromptWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto* p = static_cast<PromptWindow*>(self);
  // Without a window manager nobody hands the new window the focus: take it.
  if (GdkWindow* gw = gtk_widget_get_window(p->window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
  return FALSE;
}

gboolean PromptWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* p = static_cast<PromptWindow*>(self);
  size_t n = p->buttons_.size();
  bool back = event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_ISO_Left_Tab ||
              (event->keyval == GDK_KEY_Tab && (event->state & GDK_SHIFT_MASK));
  switch (event->keyval) {
    case GDK_KEY_Escape:
      p->finish(std::nullopt);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_space:
      p->finish(p->selected_);
      return TRUE;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      // Steps with wrap-around. Going back adds n - 1 because size_t has no negatives: with three
      // buttons, back from 0 gives 2, forward from 2 gives 0. The constructor ensures n is at
      // least 1.
      p->selected_ = (p->selected_ + (back ? n - 1 : 1)) % n;
      gtk_widget_queue_draw(p->area_);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean PromptWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* p = static_cast<PromptWindow*>(self);
  // GDK reports a double click as an extra event of another type, which is ignored here.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  Point at{static_cast<float>(event->x), static_cast<float>(event->y)};
  for (size_t i = 0; i < p->buttons_.size(); ++i)
    if (p->buttons_[i].bounds.contains(at)) {
      p->finish(i);
      return TRUE;
    }
  return FALSE;
}

gboolean PromptWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // finish has already destroyed the window, so TRUE keeps GTK's default close handling from
  // running.
  static_cast<PromptWindow*>(self)->finish(std::nullopt);
  return TRUE;
}

}  // namespace kit
