/*
 * Unpacks a 32-bit colour into four bytes, scales them to 0..1 and derives hue, saturation and
 * lightness from the largest and smallest channel.
 */
#include "kit/color.hpp"

#include <algorithm>

namespace kit {

Hsla rgba(uint32_t hex) {
  float r = static_cast<float>((hex >> 24) & 0xFF) / 255.f;
  float g = static_cast<float>((hex >> 16) & 0xFF) / 255.f;
  float b = static_cast<float>((hex >> 8) & 0xFF) / 255.f;
  float a = static_cast<float>(hex & 0xFF) / 255.f;
  float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  float l = (mx + mn) / 2, h = 0, s = 0;
  if (mx != mn) {
    float d = mx - mn;
    s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    if (mx == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    // Brings a hue counted in sixths to 0..1; pure blue gives 4 / 6 = 0.667.
    h /= 6;
  }
  return {h, s, l, a};
}

}  // namespace kit
