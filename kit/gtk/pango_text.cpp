/*
 * Measures, shapes and prepares text with Pango, all on one shared context. line_layout builds
 * every PangoLayout; layout turns one into measured lines, shape_line into cursor positions, and
 * painted_line keeps it for drawing. Measured results and painted layouts sit in two LRU caches
 * that hold only for the context's current serial. update_for should run before painted_line when
 * the Cairo target may have changed, because painted_line does not check the serial itself.
 */
#include "kit/gtk/pango_text.hpp"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// One colour channel from a hue `t` in turns. It wraps once, which is enough for -1 to 2. With p =
// 0 and q = 1, t = 1/12 lies on the rising slope and gives 0.5.
double hue_to_rgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// There is no default label, so a compiler can warn about a weight added later; until handled it
// would come out as normal.
PangoWeight pango_weight(FontWeight w) {
  switch (w) {
    case FontWeight::Medium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::Semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::Bold:
      return PANGO_WEIGHT_BOLD;
    case FontWeight::Normal:
      break;
  }
  return PANGO_WEIGHT_NORMAL;
}

// Clamped first, because converting a value outside the range of guint16 is undefined. 0.5 gives
// 32767, as the fraction is cut.
guint16 channel16(double v) {
  return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535);
}

// The range is in bytes, with `end` excluded. It is set before the insertion because the list
// sorts by start, and the list then owns the attribute.
void insert(PangoAttrList* list, PangoAttribute* attr, size_t start, size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

// Drops the reference on every way out of a scope. Do not copy it: each copy would unref the same
// layout.
struct LayoutRef {
  PangoLayout* layout;
  ~LayoutRef() { g_object_unref(layout); }
};

// The shifted running hash makes order count, so the same values mixed in another order normally
// hash differently.
void mix(size_t& h, size_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

}  // namespace

template <typename Key, typename Value>
Value* PangoTextSystem::Lru<Key, Value>::find(const Key& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Moves the node to the front without copying it, so the iterator stored in the index stays
  // valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->second;
}

template <typename Key, typename Value>
Value& PangoTextSystem::Lru<Key, Value>::insert(Key key, Value value) {
  // An old entry goes first; otherwise emplace would keep the index pointing at the old node.
  if (auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(std::move(key), std::move(value));
  // `key` has been moved from by now, so the index copies it from the list.
  index_.emplace(order_.front().first, order_.begin());
  while (order_.size() > capacity_) {
    // The index entry goes first, as its key is read from the node that pop_back destroys.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return order_.front().second;
}

// Leaves out what does not move glyphs, such as the colour. `wrap` needs no test of its own, since
// an unwrapped text has width -1. The hash may use only what is compared here, or equal keys could
// miss each other.
bool PangoTextSystem::MeasureKey::operator==(const MeasureKey& o) const {
  return text == o.text && wrap_width == o.wrap_width && runs == o.runs &&
         style.font_size == o.style.font_size &&
         style.weight == o.style.weight && style.italic == o.style.italic &&
         style.monospace == o.style.monospace && style.line_height == o.style.line_height;
}

size_t PangoTextSystem::MeasureKey::hash() const {
  size_t h = std::hash<std::string>()(text);
  mix(h, std::hash<float>()(style.font_size));
  mix(h, std::hash<float>()(style.line_height));
  // Multiplying by 4 leaves the two low bits for the flags: weight value 2 with italic alone gives
  // 10.
  mix(h, static_cast<size_t>(style.weight) * 4 + style.italic * 2 + style.monospace);
  mix(h, static_cast<size_t>(wrap_width));
  return hash_runs(runs, h);
}

// Colours in the runs count for painting, because the cached layout carries them as attributes.
size_t PangoTextSystem::PaintKey::hash() const {
  size_t h = std::hash<std::string>()(text);
  mix(h, std::hash<float>()(font_size));
  mix(h, static_cast<size_t>(weight) * 4 + italic * 2 + monospace);
  return hash_runs(runs, h);
}

Rgba to_rgba(Hsla c) {
  // Without saturation the hue has no effect and the result is grey.
  if (c.s <= 0) return {c.l, c.l, c.l, c.a};
  // Hue 0, saturation 1, lightness 0.5 give q = 1 and p = 0, so red is 1 and green and blue are 0.
  double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  double p = 2 * c.l - q;
  return {hue_to_rgb(p, q, c.h + 1.0 / 3), hue_to_rgb(p, q, c.h), hue_to_rgb(p, q, c.h - 1.0 / 3),
          c.a};
}

PangoTextSystem::PangoTextSystem()
    : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {}

PangoTextSystem::~PangoTextSystem() {
  // The cached layouts are released after this body, with the members. That works because each
  // PangoLayout holds its own reference to the context.
  g_object_unref(context_);
}

void PangoTextSystem::update_for(cairo_t* cr) {
  pango_cairo_update_context(cr, context_);
  forget_if_context_changed();
}

void PangoTextSystem::forget_if_context_changed() {
  // Hinting and resolution change advances: nothing laid out for the old options is kept.
  const guint serial = pango_context_get_serial(context_);
  // Pango's serials are not zero, so the initial 0 makes the first call go through and record the
  // real one.
  if (serial == serial_) return;
  serial_ = serial;
  measured_.clear();
  // This also ends the life of pointers painted_line handed out earlier, unless the caller took a
  // reference.
  painted_.clear();
}

PangoLayout* PangoTextSystem::painted_line(std::string_view text, float font_size, bool monospace,
                                           const std::vector<TextRun>& runs, FontWeight weight,
                                           bool italic) {
  PaintKey key{std::string(text), font_size, monospace, weight, italic, runs};
  if (auto* found = painted_.find(key)) return found->layout;
  // Moving `key` does no harm here: the new layout is built from the caller's text and runs, not
  // from the key.
  return painted_
      .insert(std::move(key),
              LayoutOwner(line_layout(text, font_size, monospace, runs, weight, italic)))
      .layout;
}

PangoLayout* PangoTextSystem::line_layout(std::string_view text, float font_size, bool monospace,
                                          const std::vector<TextRun>& runs, FontWeight weight,
                                          bool italic) {
  ++layouts_made_;
  PangoLayout* layout = pango_layout_new(context_);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, monospace ? "Monospace" : "Sans");
  // An absolute size is in device units, not points, scaled by 1024: 14 becomes 14336.
  pango_font_description_set_absolute_size(desc, font_size * PANGO_SCALE);
  pango_font_description_set_weight(desc, pango_weight(weight));
  pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // The length is passed because a string_view need not end in a zero byte.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (!runs.empty()) {
    PangoAttrList* attrs = pango_attr_list_new();
    size_t at = 0;
    for (const auto& run : runs) {
      // Runs follow one another with lengths in bytes. For 10 bytes of text, runs of 6 and 8 cover
      // 0 to 6 and 6 to 10, and a further run ends the loop.
      size_t end = std::min(text.size(), at + run.len);
      if (end <= at) break;
      Rgba c = to_rgba(run.color);
      insert(attrs, pango_attr_foreground_new(channel16(c.r), channel16(c.g), channel16(c.b)), at,
             end);
      insert(attrs, pango_attr_foreground_alpha_new(channel16(c.a)), at, end);
      // The weight is set for each run and overrides the layout's. Italic is only ever added, so a
      // run without it keeps the layout's style.
      insert(attrs, pango_attr_weight_new(pango_weight(run.weight)), at, end);
      if (run.italic) insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), at, end);
      if (run.underline) insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), at, end);
      if (!run.family.empty()) insert(attrs, pango_attr_family_new(run.family.c_str()), at, end);
      if (run.scale != 1) insert(attrs, pango_attr_scale_new(run.scale), at, end);
      if (run.background) {
        Rgba b = to_rgba(*run.background);
        insert(attrs, pango_attr_background_new(channel16(b.r), channel16(b.g), channel16(b.b)), at,
               end);
        insert(attrs, pango_attr_background_alpha_new(channel16(b.a)), at, end);
      }
      at = end;
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout has taken its own reference to the list.
    pango_attr_list_unref(attrs);
  }
  return layout;
}

TextLayout PangoTextSystem::layout(std::string_view text, const ResolvedText& style,
                                   std::optional<float> wrap_width,
                                   const std::vector<TextRun>& runs) {
  // Rows are laid out again every frame with the same texts: a text measured before is
  // answered from the cache.
  forget_if_context_changed();
  const bool wraps = style.wrap && wrap_width;
  // Colours, underlines and highlights leave the lines where they are.
  std::vector<TextRun> shapes;
  // The fields not copied keep their defaults, so texts that differ only in those share one cache
  // entry.
  shapes.reserve(runs.size());
  for (const auto& run : runs) {
    TextRun shape;
    shape.len = run.len;
    shape.weight = run.weight;
    shape.italic = run.italic;
    shape.family = run.family;
    shape.scale = run.scale;
    shapes.push_back(std::move(shape));
  }
  // The width becomes whole Pango units, so 100.5 is 102912. Rounding down keeps lines from
  // exceeding the given width, and -1 is Pango's own value for no wrapping.
  MeasureKey key{std::string(text), style,
                 wraps ? static_cast<int>(std::floor(*wrap_width * PANGO_SCALE)) : -1,
                 std::move(shapes)};
  // Returned as a copy, which a later eviction cannot touch.
  if (const TextLayout* found = measured_.find(key)) return *found;
  LayoutRef l{
      line_layout(text, style.font_size, style.monospace, key.runs, style.weight, style.italic)};
  if (wraps) {
    pango_layout_set_width(l.layout, key.wrap_width);
    // Breaks between words, and inside a word only when it does not fit on a line.
    pango_layout_set_wrap(l.layout, PANGO_WRAP_WORD_CHAR);
  }
  TextLayout out;
  // `line_height` is a factor: size 14 with 1.5 gives 21.
  out.line_height = style.font_size * style.line_height;
  int count = pango_layout_get_line_count(l.layout);
  for (int i = 0; i < count; ++i) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(l.layout, i);
    PangoRectangle logical;
    pango_layout_line_get_pixel_extents(line, nullptr, &logical);
    auto start = static_cast<size_t>(line->start_index);
    auto len = static_cast<size_t>(line->length);
    // A wrapped line keeps its trailing break out of the painted text.
    std::string_view s = text.substr(start, len);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    // `start` stays a byte offset into the whole text, so a position in a line can be mapped back
    // to it.
    out.lines.push_back({std::string(s), start, static_cast<float>(logical.width)});
    out.size.width = std::max(out.size.width, static_cast<float>(logical.width));
  }
  // Callers can count on at least one line.
  if (out.lines.empty()) out.lines.push_back({"", 0, 0});
  out.stack_lines(runs);
  return measured_.insert(std::move(key), std::move(out));
}

ShapedLineHandle PangoTextSystem::shape_line(std::string_view text, float font_size, bool monospace,
                                             std::vector<TextRun> runs) {
  auto shaped = std::make_shared<ShapedLine>();
  shaped->text = std::string(text);
  shaped->font_size = font_size;
  shaped->monospace = monospace;
  // Built before `runs` is moved away below.
  LayoutRef l{line_layout(text, font_size, monospace, runs, FontWeight::Normal, false)};
  shaped->runs = std::move(runs);
  int n_attrs = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(l.layout, &n_attrs);
  // Cursor positions are graphemes: an emoji sequence is one step.
  const char* begin = shaped->text.c_str();
  const char* p = begin;
  // `i` counts characters and `p` walks their bytes in step. For "aé" the loop records 0 and 1.
  // Pango has one more attribute for the end of the text, which the byte test leaves to the code
  // after the loop.
  for (int i = 0; i < n_attrs && static_cast<size_t>(p - begin) < text.size(); ++i) {
    if (attrs[i].is_cursor_position) {
      auto index = static_cast<size_t>(p - begin);
      PangoRectangle pos;
      pango_layout_index_to_pos(l.layout, static_cast<int>(index), &pos);
      shaped->boundaries.push_back(index);
      shaped->xs.push_back(static_cast<float>(pos.x) / PANGO_SCALE);
    }
    p = g_utf8_next_char(p);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(l.layout, nullptr, &logical);
  shaped->width = static_cast<float>(logical.width);
  // The end is added by hand, so `boundaries` and `xs` stay equally long and are not empty even
  // for empty text. For "aé" it is 3.
  shaped->boundaries.push_back(text.size());
  shaped->xs.push_back(shaped->width);
  return shaped;
}

// Shapes the line anew on each call; for many lookups in one line, keep the handle from shape_line
// instead.
size_t PangoTextSystem::index_for_x(std::string_view line, const ResolvedText& style, float x) {
  return shape_line(line, style.font_size, style.monospace, {})->index_for_x(x);
}

// Shapes exactly as index_for_x does, so both work from the same cursor positions.
float PangoTextSystem::x_for_index(std::string_view line, const ResolvedText& style, size_t index) {
  return shape_line(line, style.font_size, style.monospace, {})->x_for_index(index);
}

}  // namespace kit
