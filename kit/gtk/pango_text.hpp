#pragma once
// Text shaping and layout on Pango: the font map picks fallbacks (CJK, colour emoji) itself.
#include <pango/pangocairo.h>

#include <list>
#include <unordered_map>
#include <utility>

#include "kit/text_system.hpp"

namespace kit {

// Colours of kit's HSL model for Cairo.
struct Rgba {
  double r, g, b, a;
};
Rgba to_rgba(Hsla c);

class PangoTextSystem final : public TextSystem {
 public:
  PangoTextSystem();
  ~PangoTextSystem() override;
  PangoTextSystem(const PangoTextSystem&) = delete;
  PangoTextSystem& operator=(const PangoTextSystem&) = delete;

  TextLayout layout(std::string_view text, const ResolvedText& style,
                    std::optional<float> wrap_width,
                    const std::vector<TextRun>& runs = {}) override;
  size_t index_for_x(std::string_view line, const ResolvedText& style, float x) override;
  float x_for_index(std::string_view line, const ResolvedText& style, size_t index) override;
  ShapedLineHandle shape_line(std::string_view text, float font_size, bool monospace,
                              std::vector<TextRun> runs) override;

  // Takes the font options and transform of a Cairo target (HiDPI, antialiasing); what was
  // laid out for other options is let go.
  void update_for(cairo_t* cr);
  // A layout of one line with its runs' attributes (the caller unrefs it).
  PangoLayout* line_layout(std::string_view text, float font_size, bool monospace,
                           const std::vector<TextRun>& runs, FontWeight weight, bool italic);
  // The same layout, shaped once and kept for the next paints of that line (the cache owns
  // it; it stays valid until the next call).
  PangoLayout* painted_line(std::string_view text, float font_size, bool monospace,
                            const std::vector<TextRun>& runs, FontWeight weight, bool italic);

  // Layouts made so far, measured or painted, for tests.
  uint64_t layouts_made() const { return layouts_made_; }

  // How many measured texts and painted lines are kept; the least recently used go first.
  static constexpr size_t kMeasuredEntries = 4096;
  static constexpr size_t kPaintedEntries = 2048;

 private:
  // An LRU map from a text and its look to what Pango made of it.
  template <typename Key, typename Value>
  class Lru {
   public:
    explicit Lru(size_t capacity) : capacity_(capacity) {}
    Value* find(const Key& key);
    Value& insert(Key key, Value value);
    void clear() {
      index_.clear();
      order_.clear();
    }
    size_t size() const { return order_.size(); }

   private:
    struct KeyHash {
      size_t operator()(const Key& k) const { return k.hash(); }
    };
    size_t capacity_;
    std::list<std::pair<Key, Value>> order_;  // most recent first
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator, KeyHash> index_;
  };
  struct MeasureKey {
    std::string text;
    ResolvedText style;  // its colour and role do not count
    int wrap_width;      // Pango units; -1 for none
    std::vector<TextRun> runs;  // only what changes the face and the size
    bool operator==(const MeasureKey&) const;
    size_t hash() const;
  };
  struct PaintKey {
    std::string text;
    float font_size;
    bool monospace;
    FontWeight weight;
    bool italic;
    std::vector<TextRun> runs;
    bool operator==(const PaintKey&) const = default;
    size_t hash() const;
  };
  struct LayoutOwner {
    PangoLayout* layout = nullptr;
    explicit LayoutOwner(PangoLayout* l) : layout(l) {}
    LayoutOwner(LayoutOwner&& o) noexcept : layout(std::exchange(o.layout, nullptr)) {}
    LayoutOwner& operator=(LayoutOwner&&) = delete;
    ~LayoutOwner() {
      if (layout) g_object_unref(layout);
    }
  };
  // Cached results belong to the context's font options; a change of them drops them.
  void forget_if_context_changed();

  PangoContext* context_;
  guint serial_ = 0;
  uint64_t layouts_made_ = 0;
  Lru<MeasureKey, TextLayout> measured_{kMeasuredEntries};
  Lru<PaintKey, LayoutOwner> painted_{kPaintedEntries};
};

}  // namespace kit
