#pragma once
// A modal prompt in a window of its own, painted by the scene painter: the message, the
// detail and a row of buttons. It answers once: the chosen button's index, or none when it is
// closed, dismissed with Escape or its parent goes away.
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "kit/gtk/pango_text.hpp"
#include "kit/gtk/scene_painter.hpp"
#include "kit/platform.hpp"

namespace kit {

class PromptWindow {
 public:
  using Answer = std::function<void(std::optional<size_t>)>;
  PromptWindow(GtkWindow* parent, PangoTextSystem& text, ImageCache& images, PromptRequest request,
               Answer answer);
  ~PromptWindow();
  PromptWindow(const PromptWindow&) = delete;
  PromptWindow& operator=(const PromptWindow&) = delete;

  // Answers the button at `index` (none: unanswered) and closes; later calls do nothing.
  void finish(std::optional<size_t> index);
  bool finished() const { return !answer_; }

 private:
  struct Button {
    Bounds bounds;
    std::string label;
  };
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  void lay_out();
  Scene scene() const;

  PangoTextSystem& text_;
  ImageCache& images_;
  PromptRequest request_;
  Answer answer_;
  GtkWindow* parent_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  std::vector<TextLine> message_, detail_;
  std::vector<Button> buttons_;
  size_t selected_ = 0;
  Size size_;
};

}  // namespace kit
