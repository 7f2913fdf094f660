#pragma once
// Rectangles, one shape in each unit the program measures in: columns x .. x + w - 1 and rows
// y .. y + h - 1, so right() and bottom() are one past the last column and row.
#include <algorithm>
#include <cstdint>

namespace vellora {

template <typename T>
struct BasicRect {
  T x{};
  T y{};
  T w{};
  T h{};

  constexpr T right() const { return x + w; }
  constexpr T bottom() const { return y + h; }
  // Written so that a width or height that is not a number counts as empty.
  constexpr bool empty() const { return !(w > T{} && h > T{}); }
  friend constexpr bool operator==(const BasicRect&, const BasicRect&) = default;
};

// Pixels of a picture: tiles, reading regions, word boxes, redaction boxes.
using Rect = BasicRect<std::uint32_t>;
// Physical pixels of the virtual desktop, where monitors and windows may lie left of or above
// the origin.
using PhysicalRect = BasicRect<std::int32_t>;

template <typename T>
constexpr bool contains(const BasicRect<T>& r, T px, T py) {
  return px >= r.x && px < r.right() && py >= r.y && py < r.bottom();
}

// True when `inner` lies within `outer`'s bounds (an empty `inner` at its edge does too).
template <typename T>
constexpr bool contains(const BasicRect<T>& outer, const BasicRect<T>& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

// True when the two share at least one pixel (an empty rectangle has none).
template <typename T>
constexpr bool overlaps(const BasicRect<T>& a, const BasicRect<T>& b) {
  return !a.empty() && !b.empty() && a.x < b.right() && b.x < a.right() && a.y < b.bottom() &&
         b.y < a.bottom();
}

// The part the two share; empty, at the nearer corner, when they share none.
template <typename T>
constexpr BasicRect<T> intersection(const BasicRect<T>& a, const BasicRect<T>& b) {
  const T x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const T x1 = std::min(a.right(), b.right()), y1 = std::min(a.bottom(), b.bottom());
  return {x0, y0, x1 > x0 ? T(x1 - x0) : T{}, y1 > y0 ? T(y1 - y0) : T{}};
}

// The smallest rectangle that covers both.
template <typename T>
constexpr BasicRect<T> bounding(const BasicRect<T>& a, const BasicRect<T>& b) {
  const T x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const T x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
  return {x0, y0, T(x1 - x0), T(y1 - y0)};
}

}  // namespace vellora
