#pragma once
// Paints a frame's scene with Cairo: quads (background, borders, radius, shadow), text through
// Pango, images through gdk-pixbuf, clips. Needs no window, so benchmarks paint offscreen.
#include <cairo.h>

#include "kit/gtk/pango_text.hpp"
#include "kit/scene.hpp"

namespace kit {

void paint_scene(cairo_t* cr, const Scene& scene, PangoTextSystem& text);

}  // namespace kit
