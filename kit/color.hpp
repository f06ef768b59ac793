#pragma once
// Colours are kept as HSLA with every component in 0..1, as views write them.
#include <cstdint>

namespace kit {

struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  bool operator==(const Hsla&) const = default;
  bool transparent() const { return a <= 0; }
  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
};

// Degrees and percentages as designers write them: hsla(217.2, 91.2, 59.8, 1).
inline Hsla hsla_deg(float deg, float sat_pct, float light_pct, float a) {
  return {deg / 360.f, sat_pct / 100.f, light_pct / 100.f, a};
}

Hsla rgba(uint32_t hex_rgba);  // 0xRRGGBBAA
inline Hsla rgb(uint32_t hex_rgb) {
  return rgba((hex_rgb << 8) | 0xFF);
}
inline Hsla transparent_black() {
  return {0, 0, 0, 0};
}
inline Hsla black() {
  return {0, 0, 0, 1};
}
inline Hsla white() {
  return {0, 0, 1, 1};
}

}  // namespace kit
