/*
 * Float value types for rectangle arithmetic, each copied and returned by value. Bounds stores an
 * origin and a size and computes its far edges on demand, so changing the origin moves the whole
 * rectangle. Negative sizes are not rejected; empty() treats them like zero.
 */
#pragma once
// Points, sizes and rectangles in logical pixels; y grows downward everywhere.
#include <algorithm>
#include <cmath>
#include <ostream>

namespace kit {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  float width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  Point origin;
  Size size;
  bool operator==(const Bounds&) const = default;
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  // Half-open: the left and top edges are inside, the right and bottom ones outside, so of two
  // rectangles sharing an edge only one holds a point on it. With x from 0 to 10, x = 0 is in and
  // x = 10 is out.
  bool contains(Point p) const {
    return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
  }
  // Without overlap the size is clamped to zero: x spans 0..10 and 20..30 give l = 20, r = 10 and
  // width 0, not -10. The origin is still filled in, so test the result with empty().
  Bounds intersect(const Bounds& o) const {
    float l = std::max(left(), o.left()), t = std::max(top(), o.top());
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}};
  }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  // A rectangle of `size` centred on this one (used to place new windows on a display).
  Bounds centered(Size s) const {
    // A larger `s` sticks out evenly on both sides: width 140 on a width of 100 starts 20 to the
    // left.
    return {{origin.x + (size.width - s.width) / 2, origin.y + (size.height - s.height) / 2}, s};
  }
};

template <typename T>
struct Edges {
  T top{}, right{}, bottom{}, left{};
  static Edges all(T v) { return {v, v, v, v}; }
  bool operator==(const Edges&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, Point p) {
  return os << "(" << p.x << ", " << p.y << ")";
}
inline std::ostream& operator<<(std::ostream& os, Size s) {
  return os << s.width << "x" << s.height;
}
inline std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.origin << " " << b.size;
}

}  // namespace kit
