/*
 * Declares a window driven from two sides. Kit calls in through the virtual methods of its two
 * bases, while GTK calls the static handlers, which get back to the object through their last
 * argument. Both sides meet in the private fields, which hold the scene, the callbacks, the damage
 * state and the memory of the last press.
 */
#pragma once
// A kit window on a GtkWindow: a drawing area paints the scene with Cairo, input arrives as
// GDK events and through a GtkIMContext.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <vector>

#include "kit/gtk/pango_text.hpp"
#include "kit/gtk/prompt_window.hpp"
#include "kit/gtk/scene_painter.hpp"
#include "kit/platform.hpp"
#include "kit/window_controls.hpp"

namespace kit {

class GtkKitWindow final : public PlatformWindow, public WindowControls {
 public:
  using Registry = std::map<WindowId, GtkKitWindow*>;
  // The registry maps ids to plain pointers, so it does not own the windows listed in it.
  GtkKitWindow(PangoTextSystem& text, ImageCache& images, bool compositing,
               const WindowOptions& options, Registry& registry, WindowId id);
  ~GtkKitWindow() override;

  // Replaces the whole set: a callback left empty in the new set is gone, not kept from the old
  // one.
  void set_callbacks(PlatformWindowCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
  }
  Bounds bounds() const override;
  void set_bounds(Bounds bounds) override;
  Size content_size() const override;
  void set_title(const std::string& title) override;
  void show() override;
  void hide() override;
  bool is_visible() const override;
  void activate() override;
  bool is_active() const override;
  void start_window_move() override;
  void titlebar_double_click() override;
  void set_decorated(bool decorated) override;
  bool decorated() const override;
  void minimize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  void start_window_resize(ResizeEdge edge) override;
  void set_background_transparent(bool transparent) override;
  void set_cursor(CursorStyle cursor) override;
  void request_frame() override;
  void present(const Scene& scene) override;
  float scale_factor() const override;
  void prompt(PromptRequest request, std::function<void(std::optional<size_t>)> answer) override;
  void close() override;

  // Borrowed, not a new reference. The field starts out null.
  GtkWidget* widget() const { return window_; }
  uint64_t painted_frames() const { return painted_frames_; }
  // Primitives and area of the last paint: a frame repaints only what changed.
  size_t last_paint_primitives() const { return last_paint_primitives_; }
  Bounds last_paint_area() const { return last_paint_area_; }

 private:
  // A C callback has no object of its own, so these are static and take it as `self`. For event
  // signals, returning TRUE stops further handling and FALSE lets the event go on.
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_commit(GtkIMContext*, const char* text, gpointer self);
  static void on_preedit_changed(GtkIMContext*, gpointer self);
  static gboolean on_retrieve_surrounding(GtkIMContext*, gpointer self);
  // GTK counts both numbers in characters from the cursor, not in bytes: offset -1 with n_chars 1
  // is the character before the cursor, which for "é" is two bytes of UTF-8.
  static gboolean on_delete_surrounding(GtkIMContext*, int offset, int n_chars, gpointer self);

  bool is_panel() const { return options_.kind == WindowKind::FloatingPanel; }
  void paint(cairo_t* cr);
  void run_frame();
  void queue_damage(const std::vector<Bounds>& damage);
  void update_im_cursor();
  int click_count(const GdkEventButton* event);

  // Reference members: the text system, image cache and registry must outlive the window.
  PangoTextSystem& text_;
  ImageCache& images_;
  Registry& registry_;
  WindowId id_;
  uint64_t painted_frames_ = 0;
  size_t last_paint_primitives_ = 0;
  Bounds last_paint_area_;
  // GTK's tick callback ids are not zero, which leaves 0 free to mean that none is installed.
  guint tick_ = 0;
  bool damage_queued_ = false;
  std::vector<Bounds> damage_in_draw_;
  bool compositing_;
  WindowOptions options_;
  PlatformWindowCallbacks callbacks_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkIMContext* im_ = nullptr;
  Scene scene_;
  // Each prompt keeps its address when the vector grows. Declared after `callbacks_`, the prompts
  // are destroyed before them.
  std::vector<std::unique_ptr<PromptWindow>> prompts_;
  bool transparent_ = false;
  bool drawing_ = false;
  bool destroyed_ = false;
  bool closing_by_kit_ = false;
  Size size_;
  Point pointer_;
  // GDK event times are 32-bit milliseconds that wrap. An unsigned difference survives that: from
  // 4294967290 to 10 is 16.
  guint32 last_press_time_ = 0;
  guint last_press_button_ = 0;
  Point last_press_;
  int clicks_ = 0;
};

}  // namespace kit
