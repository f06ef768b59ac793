#pragma once
// Paints a frame's scene with Cairo: quads (background, borders, radius, shadow), text through
// Pango, images through gdk-pixbuf, clips. Needs no window, so benchmarks paint offscreen.
#include <cairo.h>

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/gtk/pango_text.hpp"
#include "kit/scene.hpp"

namespace kit {

// Decoded images by file and painted size, so a frame does not read and scale them again.
// Least recently used entries go once the pixels held pass the budget.
class ImageCache {
 public:
  explicit ImageCache(size_t max_bytes = size_t{64} << 20) : max_bytes_(max_bytes) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image at `path` (a file, or decoded pixels named by kit::image_source) scaled to w×h
  // device pixels, or null when it cannot be read or would cover more than
  // kit::max_image_pixels. A file changed since it was read is read again.
  cairo_surface_t* get(const std::string& path, int w, int h);
  uint64_t loads() const { return loads_; }
  size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    cairo_surface_t* surface = nullptr;
    int64_t mtime = 0;
    int64_t size = 0;
    size_t bytes = 0;
  };
  void drop(std::list<Entry>::iterator it);
  // Pixels decoded in memory (`kit::image_source`), scaled to w×h.
  cairo_surface_t* get_decoded(const std::string& source, int w, int h);
  void insert(std::string key, cairo_surface_t* surface, int64_t mtime, int64_t size);

  size_t max_bytes_;
  size_t bytes_ = 0;
  uint64_t loads_ = 0;
  std::list<Entry> lru_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Paints the primitives that reach the target's current clip; returns how many it painted.
size_t paint_scene(cairo_t* cr, const Scene& scene, PangoTextSystem& text, ImageCache& images);

// The areas whose pixels differ between two frames (primitives added, removed or changed,
// within the clips they are drawn in).
std::vector<Bounds> scene_damage(const Scene& before, const Scene& after);

}  // namespace kit
