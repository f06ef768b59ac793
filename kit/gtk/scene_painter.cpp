#include "kit/gtk/scene_painter.hpp"

#include <gdk/gdk.h>
#include <algorithm>

#include <cmath>

namespace kit {

namespace {

void set_source(cairo_t* cr, Hsla c, float opacity = 1) {
  Rgba v = to_rgba(c);
  cairo_set_source_rgba(cr, v.r, v.g, v.b, v.a * opacity);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void paint_quad(cairo_t* cr, const QuadPrimitive& q) {
  double x = q.bounds.origin.x, y = q.bounds.origin.y;
  double w = q.bounds.size.width, h = q.bounds.size.height;
  if (q.shadow) {
    // A soft drop shadow: a few widening translucent outlines below the box.
    for (int i = 1; i <= 4; ++i) {
      rounded_rect(cr, x - i, y - i + 2, w + 2 * i, h + 2 * i, q.corner_radius + i);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.04 * q.opacity);
      cairo_fill(cr);
    }
  }
  if (q.background && !q.background->transparent()) {
    rounded_rect(cr, x, y, w, h, q.corner_radius);
    set_source(cr, *q.background, q.opacity);
    cairo_fill(cr);
  }
  const auto& bw = q.border_widths;
  if ((bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) &&
      !q.border_color.transparent()) {
    set_source(cr, q.border_color, q.opacity);
    if (q.border_style == BorderStyle::Dashed) {
      double dash[] = {4, 3};
      cairo_set_dash(cr, dash, 2, 0);
    }
    bool uniform = bw.top == bw.right && bw.top == bw.bottom && bw.top == bw.left;
    if (uniform) {
      double half = bw.top / 2;
      rounded_rect(cr, x + half, y + half, w - bw.top, h - bw.top,
                   std::max(0.0, q.corner_radius - half));
      cairo_set_line_width(cr, bw.top);
      cairo_stroke(cr);
    } else {
      auto edge = [&](double w_, double x0, double y0, double x1, double y1) {
        if (w_ <= 0) return;
        cairo_set_line_width(cr, w_);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
      };
      edge(bw.top, x, y + bw.top / 2, x + w, y + bw.top / 2);
      edge(bw.bottom, x, y + h - bw.bottom / 2, x + w, y + h - bw.bottom / 2);
      edge(bw.left, x + bw.left / 2, y, x + bw.left / 2, y + h);
      edge(bw.right, x + w - bw.right / 2, y, x + w - bw.right / 2, y + h);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

void paint_text(cairo_t* cr, const TextPrimitive& t, PangoTextSystem& text) {
  std::vector<TextRun> runs;
  if (t.line) runs = t.line->runs;
  PangoLayout* layout = text.line_layout(t.text, t.style.font_size, t.style.monospace, runs,
                                         t.style.weight, t.style.italic);
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  // Centre Pango's line in kit's line box.
  double box = t.style.font_size * t.style.line_height;
  set_source(cr, t.style.color);
  cairo_move_to(cr, t.origin.x, t.origin.y + (box - height) / 2);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

void paint_image(cairo_t* cr, const ImagePrimitive& image) {
  GError* error = nullptr;
  int w = static_cast<int>(image.bounds.size.width), h = static_cast<int>(image.bounds.size.height);
  if (w <= 0 || h <= 0) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(image.source.c_str(), w, h, FALSE, &error);
  if (!pixbuf) {
    g_clear_error(&error);
    return;
  }
  cairo_save(cr);
  rounded_rect(cr, image.bounds.origin.x, image.bounds.origin.y, w, h, image.corner_radius);
  cairo_clip(cr);
  if (image.svg && image.tint) {
    // Icons take the theme colour through their alpha.
    gdk_cairo_set_source_pixbuf(cr, pixbuf, image.bounds.origin.x, image.bounds.origin.y);
    cairo_pattern_t* mask = cairo_get_source(cr);
    cairo_pattern_reference(mask);
    set_source(cr, *image.tint);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
  } else {
    gdk_cairo_set_source_pixbuf(cr, pixbuf, image.bounds.origin.x, image.bounds.origin.y);
    cairo_paint(cr);
  }
  cairo_restore(cr);
  g_object_unref(pixbuf);
}

}  // namespace

void paint_scene(cairo_t* cr, const Scene& scene, PangoTextSystem& text) {
  // Font options and transform follow the target once per frame; every layout made after
  // this sees them.
  text.update_for(cr);
  cairo_save(cr);
  int clips = 0;
  for (const auto& p : scene.primitives) {
    if (auto* q = std::get_if<QuadPrimitive>(&p)) {
      paint_quad(cr, *q);
    } else if (auto* t = std::get_if<TextPrimitive>(&p)) {
      paint_text(cr, *t, text);
    } else if (auto* im = std::get_if<ImagePrimitive>(&p)) {
      paint_image(cr, *im);
    } else if (auto* c = std::get_if<ClipPush>(&p)) {
      cairo_save(cr);
      cairo_rectangle(cr, c->bounds.origin.x, c->bounds.origin.y, c->bounds.size.width,
                      c->bounds.size.height);
      cairo_clip(cr);
      ++clips;
    } else if (std::holds_alternative<ClipPop>(p) && clips > 0) {
      cairo_restore(cr);
      --clips;
    }
  }
  while (clips-- > 0) cairo_restore(cr);
  cairo_restore(cr);
}

}  // namespace kit
