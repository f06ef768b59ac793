#pragma once
// Paints a frame's scene with Cairo: quads (background, borders, radius, shadow), text through
// Pango, images through gdk-pixbuf, clips. Needs no window, so benchmarks paint offscreen.
#include <cairo.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/gtk/pango_text.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/scene.hpp"

namespace kit {

// Decoded images by source and painted size, so a frame does not read and scale them again.
// Least recently used entries go once the pixels held pass the budget.
class ImageCache {
 public:
  explicit ImageCache(size_t max_bytes = size_t{64} << 20) : max_bytes_(max_bytes) {}
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The image at `path` (one of the program's assets, a file, or decoded pixels named by
  // kit::image_source) scaled to w×h device pixels, or null when it cannot be read or would
  // cover more than kit::max_image_pixels. A file changed since it was read is read again.
  // A source that draws nothing is logged once.
  cairo_surface_t* get(const std::string& path, int w, int h);
  // Relative paths are looked up here before the file system; everything cached goes.
  void set_asset_source(AssetSource source);
  uint64_t loads() const { return loads_; }
  size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    cairo_surface_t* surface = nullptr;
    int64_t mtime = 0;
    int64_t size = 0;
    size_t bytes = 0;
    bool asset = false;  // assets never change: no file to look at again
  };
  void drop(std::list<Entry>::iterator it);
  // Pixels decoded in memory (`kit::image_source`), scaled to w×h.
  cairo_surface_t* get_decoded(const std::string& source, int w, int h);
  // The asset at `path` scaled to w×h; none when the source does not have it.
  std::optional<cairo_surface_t*> get_asset(const std::string& path, const std::string& key, int w,
                                            int h);
  void insert(std::string key, cairo_surface_t* surface, int64_t mtime, int64_t size,
              bool asset = false);
  void report(const std::string& path, std::string why);

  size_t max_bytes_;
  size_t bytes_ = 0;
  uint64_t loads_ = 0;
  std::list<Entry> lru_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  AssetSource assets_;
  std::unordered_set<std::string> reported_;
};

// Paints the primitives that reach the target's current clip; returns how many it painted.
size_t paint_scene(cairo_t* cr, const Scene& scene, PangoTextSystem& text, ImageCache& images);

// The areas whose pixels differ between two frames (primitives added, removed or changed,
// within the clips they are drawn in).
std::vector<Bounds> scene_damage(const Scene& before, const Scene& after);

}  // namespace kit
