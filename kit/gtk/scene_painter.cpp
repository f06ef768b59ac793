/*
 * Paints a scene with Cairo and works out which areas differ between two scenes. paint_scene walks
 * the primitives in order, keeps Cairo's clip in step with the clip pushes and pops, and skips
 * what lies outside the clip; scene_damage compares two scenes primitive by primitive. Both rely
 * on ink_bounds, so a painter that draws further out needs wider bounds there. Images come from
 * ImageCache, which owns the surfaces it returns, finds them through an index into a recency list
 * and evicts from the old end.
 */
#include "kit/gtk/scene_painter.hpp"

#include "kit/gtk/image_decoder.hpp"
#include "kit/image.hpp"

#include <gdk/gdk.h>
#include <glib/gstdio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kit {

namespace {

void set_source(cairo_t* cr, Hsla c, float opacity = 1) {
  Rgba v = to_rgba(c);
  cairo_set_source_rgba(cr, v.r, v.g, v.b, v.a * opacity);
}

// Adds the outline to the path and leaves filling, stroking or clipping to the caller. The radius
// is capped at half the shorter side, so a 40 by 10 box with radius 8 gets 5.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path Cairo would draw a line from the current point to the first arc. The
  // straight sides need no calls, since each arc is joined to the end of the one before.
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
      // The last outline is 4 wider on each side and 2 lower, so it reaches 6 below the box and 2
      // above; ink_bounds allows for that 6. The fills overlap, so the shadow is darkest close to
      // the box, at about 0.15 alpha where all four lie on each other.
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
      // Cairo centres a stroke on its path. Moving the path in by half the width keeps the border
      // inside the bounds: a width of 2 is drawn along a box inset by 1. The radius shrinks by the
      // same half so the outer curve keeps the quad's radius.
      double half = bw.top / 2;
      rounded_rect(cr, x + half, y + half, w - bw.top, h - bw.top,
                   std::max(0.0, q.corner_radius - half));
      cairo_set_line_width(cr, bw.top);
      cairo_stroke(cr);
    } else {
      // Sides of different widths are straight lines, each centred half its width inside the box;
      // the corner radius does not shape them.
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
    // The dash pattern belongs to the context and nothing here saves it, so a later solid border
    // would come out dashed without this reset.
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

void paint_text(cairo_t* cr, const TextPrimitive& t, PangoTextSystem& text) {
  std::vector<TextRun> runs;
  if (t.line) runs = t.line->runs;
  PangoLayout* layout = text.painted_line(t.text, t.style.font_size, t.style.monospace, runs,
                                          t.style.weight, t.style.italic);
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  // Centre Pango's line in kit's line box.
  double box = t.box_height();
  set_source(cr, t.style.color);
  // A 17 pixel layout in a 20 pixel box starts 1.5 lower; a layout taller than its box sticks out
  // equally above and below.
  cairo_move_to(cr, t.origin.x, t.origin.y + (box - height) / 2);
  pango_cairo_show_layout(cr, layout);
}

void paint_image(cairo_t* cr, const ImagePrimitive& image, ImageCache& images) {
  int w = static_cast<int>(image.bounds.size.width), h = static_cast<int>(image.bounds.size.height);
  if (w <= 0 || h <= 0) return;
  // Decode at the target's device pixels so images stay sharp on scaled displays.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  // At a device scale of 2 a 24 by 24 image is fetched at 48 by 48. Fractions round up, so 15 at
  // 1.5 asks for 23 pixels rather than losing one.
  cairo_surface_t* surface = images.get(image.source, static_cast<int>(std::ceil(w * sx)),
                                        static_cast<int>(std::ceil(h * sy)));
  if (!surface) return;
  cairo_save(cr);
  rounded_rect(cr, image.bounds.origin.x, image.bounds.origin.y, w, h, image.corner_radius);
  cairo_clip(cr);
  // The move comes before the scaling so the origin stays in scene units. The scaling then undoes
  // the device scale, and one surface pixel lands on one device pixel.
  cairo_translate(cr, image.bounds.origin.x, image.bounds.origin.y);
  cairo_scale(cr, 1 / sx, 1 / sy);
  if (image.svg && image.tint) {
    // Icons take the theme colour through their alpha.
    set_source(cr, *image.tint);
    cairo_mask_surface(cr, surface, 0, 0);
  } else {
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// Where a primitive can put pixels: shadows spread past their box, glyphs past their advance.
Bounds ink_bounds(const Primitive& p) {
  auto grow = [](Bounds b, float dx, float dy) {
    return Bounds{{b.origin.x - dx, b.origin.y - dy},
                  {b.size.width + 2 * dx, b.size.height + 2 * dy}};
  };
  // The 6 is the furthest reach of the shadow in paint_quad: 4 of widening plus 2 of downward
  // shift.
  if (auto* q = std::get_if<QuadPrimitive>(&p))
    return q->shadow ? grow(q->bounds, 6, 6) : q->bounds;
  if (auto* t = std::get_if<TextPrimitive>(&p)) {
    float width = std::max(t->width, t->line ? t->line->width : 0.f);
    float box = std::max(t->style.font_size, t->box_height());
    // The margins grow with the font: at size 16, 4 on the left and right and 8 above and below.
    return grow({t->origin, {width, box}}, t->style.font_size / 4, t->style.font_size / 2);
  }
  if (auto* im = std::get_if<ImagePrimitive>(&p)) return im->bounds;
  if (auto* c = std::get_if<ClipPush>(&p)) return c->bounds;
  return {};
}

// Boxes that merely touch do not intersect: 0 to 10 and 10 to 20 share no pixels.
bool intersects(const Bounds& a, const Bounds& b) {
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() &&
         b.top() < a.bottom();
}

// Tells whether two primitives would paint alike. A new field that affects painting must be
// compared here, or scene_damage misses its changes. The index check comes first because std::get
// throws on another alternative.
bool same(const Primitive& a, const Primitive& b) {
  if (a.index() != b.index()) return false;
  if (auto* q = std::get_if<QuadPrimitive>(&a)) {
    auto& r = std::get<QuadPrimitive>(b);
    return q->bounds == r.bounds && q->background == r.background &&
           q->border_widths == r.border_widths && q->border_color == r.border_color &&
           q->border_style == r.border_style && q->corner_radius == r.corner_radius &&
           q->shadow == r.shadow && q->opacity == r.opacity;
  }
  if (auto* t = std::get_if<TextPrimitive>(&a)) {
    auto& r = std::get<TextPrimitive>(b);
    // Two frames may hold separate line objects for the same text, so when the pointers differ the
    // runs decide.
    bool same_runs = t->line == r.line || (t->line && r.line && t->line->runs == r.line->runs);
    return t->origin == r.origin && t->text == r.text && t->style == r.style &&
           t->width == r.width && t->height == r.height && same_runs;
  }
  if (auto* im = std::get_if<ImagePrimitive>(&a)) {
    auto& r = std::get<ImagePrimitive>(b);
    return im->bounds == r.bounds && im->source == r.source &&
           im->corner_radius == r.corner_radius && im->svg == r.svg && im->tint == r.tint;
  }
  if (auto* c = std::get_if<ClipPush>(&a)) return c->bounds == std::get<ClipPush>(b).bounds;
  return true;
}

// Each primitive with the part of the frame it can change: its ink within the open clips.
struct Placed {
  // Points into the scene given to place, which has to outlive the list.
  const Primitive* primitive;
  Bounds area;
};

std::vector<Placed> place(const Scene& scene) {
  std::vector<Placed> out;
  out.reserve(scene.primitives.size());
  constexpr float kHuge = 1e9f;
  // The huge first clip stands for no clip. It is never popped, so clips.back() is valid even when
  // a scene has more pops than pushes.
  std::vector<Bounds> clips{{{-kHuge, -kHuge}, {2 * kHuge, 2 * kHuge}}};
  for (const auto& p : scene.primitives) {
    // A push is cut to the clips already open before it becomes the innermost: 50 to 200 inside 0
    // to 100 leaves 50 to 100. It also keeps that area as its own, so a moved clip counts as
    // damage where it was and where it is.
    Bounds area = ink_bounds(p).intersect(clips.back());
    if (std::holds_alternative<ClipPush>(p)) {
      clips.push_back(area);
    } else if (std::holds_alternative<ClipPop>(p) && clips.size() > 1) {
      clips.pop_back();
    }
    out.push_back({&p, area});
  }
  return out;
}

// GDK's own conversion needs a display; the painter also paints offscreen without one.
cairo_surface_t* to_surface(GdkPixbuf* pixbuf) {
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                                  gdk_pixbuf_get_width(pixbuf),
                                                  gdk_pixbuf_get_height(pixbuf));
  pixbuf_to_argb(pixbuf, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
  // The pixels were written behind Cairo's back; this makes it drop anything it remembers about
  // them.
  cairo_surface_mark_dirty(s);
  return s;
}

// Decoded pixels scaled to w×h; the decoded image stays owned by whoever holds its handle.
cairo_surface_t* scaled_surface(const DecodedImage& image, int w, int h) {
  // Wraps the decoded pixels without copying them. They are only read, hence the const_cast, and
  // the wrapper is destroyed below while the caller still holds the image.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32,
      static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width) * 4);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(out);
  // Each axis has its own factor, so the picture fills w×h even if that changes its proportions.
  cairo_scale(cr, double(w) / image.width, double(h) / image.height);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  cairo_surface_flush(out);
  return out;
}

// Picture bytes at w×h: SVG drawn at that size so icons stay crisp, rasters decoded whole and
// scaled.
Result<cairo_surface_t*> surface_from_bytes(std::string_view bytes, int w, int h) {
  // Checking the size first turns a refused picture away before any pixels are decoded.
  auto size = check_image_size(bytes);
  if (!size) return std::move(size).take_error();
  const bool svg = is_svg_image(bytes);
  auto decoded = decode_image_bytes(
      bytes, svg ? ImageDimensions{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}
                 : *size);
  if (!decoded) return std::move(decoded).take_error();
  return scaled_surface(*decoded, w, h);
}

}  // namespace

ImageCache::~ImageCache() {
  for (auto& e : lru_)
    if (e.surface) cairo_surface_destroy(e.surface);
}

// The surface dies here, so pointers handed out by get for this entry end with it. The index goes
// before the list node because the key being erased is read from that node.
void ImageCache::drop(std::list<Entry>::iterator it) {
  if (it->surface) cairo_surface_destroy(it->surface);
  bytes_ -= it->bytes;
  index_.erase(it->key);
  lru_.erase(it);
}

cairo_surface_t* ImageCache::get(const std::string& path, int w, int h) {
  // No image covers more device pixels than a picture may have.
  if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > max_image_pixels) return nullptr;
  if (path.starts_with("kit-decoded:")) return get_decoded(path, w, h);
  // Each size is an entry of its own: the path, a line break, then for example 48x48.
  std::string key = path + '\n' + std::to_string(w) + 'x' + std::to_string(h);
  // Absolute paths go straight to the file system. For others an empty result means the source
  // does not have the asset and the file is tried, while a null surface inside it means a broken
  // asset and is final.
  if (assets_ && !path.starts_with('/'))
    if (auto asset = get_asset(path, key, w, h)) return *asset;
  GStatBuf st;
  // Taken before decoding, so a file rewritten meanwhile no longer matches at the next call and is
  // read again. A missing file gets -1 for both values, which keeps its failure cached until the
  // file appears.
  bool exists = g_stat(path.c_str(), &st) == 0;
  int64_t mtime = exists ? static_cast<int64_t>(st.st_mtime) : -1;
  int64_t size = exists ? static_cast<int64_t>(st.st_size) : -1;
  if (auto found = index_.find(key); found != index_.end()) {
    auto it = found->second;
    if (it->mtime == mtime && it->size == size) {
      // Splicing moves the node without invalidating the iterators kept in index_.
      lru_.splice(lru_.begin(), lru_, it);
      return it->surface;
    }
    drop(it);
  }
  ++loads_;
  cairo_surface_t* surface = nullptr;
  // The header's size first: a picture past the cap is never decoded.
  int file_w = 0, file_h = 0;
  if (exists && gdk_pixbuf_get_file_info(path.c_str(), &file_w, &file_h) &&
      std::uint64_t(std::max(file_w, 0)) * std::uint64_t(std::max(file_h, 0)) > max_image_pixels)
    exists = false;
  if (exists) {
    GError* error = nullptr;
    // FALSE lets the picture stretch to exactly w×h instead of keeping its proportions.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), w, h, FALSE, &error);
    g_clear_error(&error);
    if (pixbuf) {
      surface = to_surface(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (!surface) report(path, exists ? "cannot be decoded" : "no such asset or file");
  // A file that cannot be read is remembered too, so a broken image costs one stat a frame.
  insert(std::move(key), surface, mtime, size);
  return surface;
}

std::optional<cairo_surface_t*> ImageCache::get_asset(const std::string& path,
                                                      const std::string& key, int w, int h) {
  auto found = index_.find(key);
  // The same key can belong to a file loaded while the source lacked this path; such an entry is
  // no hit, and the source is asked again.
  if (found != index_.end() && found->second->asset) {
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->surface;
  }
  auto bytes = assets_(path);
  if (!bytes) return std::nullopt;
  // The file's entry must go before insert reuses the key. Left in the list without an index
  // entry, it would erase the asset's index entry when evicted.
  if (found != index_.end()) drop(found->second);
  ++loads_;
  auto surface = surface_from_bytes(*bytes, w, h);
  if (!surface) report(path, surface.error());
  // A broken asset is remembered as drawing nothing; its bytes never change.
  cairo_surface_t* painted = surface ? *surface : nullptr;
  insert(key, painted, 0, 0, true);
  return painted;
}

void ImageCache::set_asset_source(AssetSource source) {
  // A path may mean another picture under the new source, so nothing cached can stay, and failures
  // may be logged afresh.
  assets_ = std::move(source);
  while (!lru_.empty()) drop(lru_.begin());
  reported_.clear();
}

// Failures are remembered by path without the size, so a broken image asked for at three sizes is
// logged once.
void ImageCache::report(const std::string& path, std::string why) {
  // Decoder messages end in a line break.
  while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
  if (reported_.insert(path).second) spdlog::warn("image {}: {}; it draws nothing", path, why);
}

cairo_surface_t* ImageCache::get_decoded(const std::string& source, int w, int h) {
  std::string key = source + '\n' + std::to_string(w) + 'x' + std::to_string(h);
  if (auto found = index_.find(key); found != index_.end()) {
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->surface;
  }
  // Gone images are not remembered: their source text is never used again.
  DecodedImageHandle image = find_decoded_image(source);
  // The handle in image keeps the pixels alive while they are scaled below; the cached surface is
  // a copy and does not need it afterwards.
  if (!image) return nullptr;
  ++loads_;
  cairo_surface_t* surface = scaled_surface(*image, w, h);
  insert(std::move(key), surface, 0, 0);
  return surface;
}

void ImageCache::insert(std::string key, cairo_surface_t* surface, int64_t mtime, int64_t size,
                        bool asset) {
  // Counts the memory really held: 48 by 48 at four bytes a pixel is 9216 bytes. A remembered
  // failure counts as 0.
  size_t bytes = surface ? static_cast<size_t>(cairo_image_surface_get_stride(surface)) *
                               static_cast<size_t>(cairo_image_surface_get_height(surface))
                         : 0;
  lru_.push_front({key, surface, mtime, size, bytes, asset});
  index_[std::move(key)] = lru_.begin();
  // Eviction starts at the least recently used end and stops at one entry, so the surface just
  // added survives for its caller even if it alone exceeds the budget.
  bytes_ += bytes;
  while (bytes_ > max_bytes_ && lru_.size() > 1) drop(std::prev(lru_.end()));
}

std::vector<Bounds> scene_damage(const Scene& before, const Scene& after) {
  auto a = place(before), b = place(after);
  std::vector<Bounds> out;
  auto add = [&](const Placed& p) {
    if (!p.area.empty()) out.push_back(p.area);
  };
  // Areas are compared as well as contents, since an unchanged primitive looks different once a
  // clip around it moves.
  auto differ = [](const Placed& x, const Placed& y) {
    return !(x.area == y.area && same(*x.primitive, *y.primitive));
  };
  if (a.size() == b.size()) {
    // The same structure: only the primitives that changed in place.
    for (size_t i = 0; i < a.size(); ++i)
      if (differ(a[i], b[i])) {
        // The old area has to be repainted to remove what was there, the new one to show what is
        // there now.
        add(a[i]);
        add(b[i]);
      }
    return out;
  }
  // Added or removed primitives: everything between the unchanged head and tail.
  size_t head = 0;
  while (head < a.size() && head < b.size() && !differ(a[head], b[head])) ++head;
  // The tail stops where the head ended, so no primitive is counted twice. From A B D to A B C D
  // the head is 2 and the tail 1, which leaves just C as damage.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         !differ(a[a.size() - 1 - tail], b[b.size() - 1 - tail]))
    ++tail;
  for (size_t i = head; i < a.size() - tail; ++i) add(a[i]);
  for (size_t i = head; i < b.size() - tail; ++i) add(b[i]);
  return out;
}

size_t paint_scene(cairo_t* cr, const Scene& scene, PangoTextSystem& text, ImageCache& images) {
  // Font options and transform follow the target once per frame; every layout made after
  // this sees them.
  text.update_for(cr);
  cairo_save(cr);
  // Only what reaches the damaged area is painted; the rest of the frame is on screen already.
  auto visible = [cr] {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    return Bounds{{static_cast<float>(x0), static_cast<float>(y0)},
                  {static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)}};
  };
  // Holds the visible box in the current coordinates; it has to be read again after each push and
  // pop, or primitives are skipped against an outdated clip.
  Bounds clip = visible();
  size_t painted = 0;
  int clips = 0;
  for (const auto& p : scene.primitives) {
    if (auto* c = std::get_if<ClipPush>(&p)) {
      // Cairo can only narrow a clip, so each push saves the state and the matching pop restores
      // it to widen the clip again.
      cairo_save(cr);
      cairo_rectangle(cr, c->bounds.origin.x, c->bounds.origin.y, c->bounds.size.width,
                      c->bounds.size.height);
      cairo_clip(cr);
      ++clips;
      clip = visible();
      continue;
    }
    if (std::holds_alternative<ClipPop>(p)) {
      // A pop without a push is ignored; restoring here would undo the save made at the start.
      if (clips > 0) {
        cairo_restore(cr);
        --clips;
        clip = visible();
      }
      continue;
    }
    // Pushes and pops are handled before this test, so skipping a primitive never upsets their
    // balance.
    if (!intersects(ink_bounds(p), clip)) continue;
    // Counts what passed the clip test, including an image that turns out to have no surface.
    ++painted;
    if (auto* q = std::get_if<QuadPrimitive>(&p))
      paint_quad(cr, *q);
    else if (auto* t = std::get_if<TextPrimitive>(&p))
      paint_text(cr, *t, text);
    else if (auto* im = std::get_if<ImagePrimitive>(&p))
      paint_image(cr, *im, images);
  }
  while (clips-- > 0) cairo_restore(cr);
  // Clips left open by the scene are closed first, so this matches the opening save and the caller
  // gets its context state back.
  cairo_restore(cr);
  return painted;
}

}  // namespace kit
