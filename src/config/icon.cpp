#include <algorithm>
#include <cmath>

#include "config/context.hpp"

namespace vellora::config {

namespace {

// Distance from point p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Signed distance to a rounded square filling the icon.
double rounded_square(double px, double py, double half, double radius) {
  const double qx = std::abs(px) - (half - radius), qy = std::abs(py) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

std::uint8_t coverage(double distance) {
  // One pixel of anti-aliasing across the edge.
  const double c = std::clamp(0.5 - distance, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::lround(c * 255));
}

}  // namespace

Icon default_icon() {
  // The product mark: a dark teal rounded square carrying a yellow "V" line.
  Icon icon;
  constexpr double n = Icon::size;
  for (int y = 0; y < Icon::size; ++y) {
    for (int x = 0; x < Icon::size; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const std::uint8_t square = coverage(rounded_square(px - n / 2, py - n / 2, n / 2, 7));
      const double line = std::min(segment_distance(px, py, 9, 10, 16, 23),
                                   segment_distance(px, py, 16, 23, 23, 10)) -
                          1.6;
      const double mark = coverage(line) / 255.0;
      auto* out = &icon.rgba[static_cast<size_t>((y * Icon::size + x) * 4)];
      out[0] = static_cast<std::uint8_t>(std::lround(0x0f + (0xff - 0x0f) * mark));
      out[1] = static_cast<std::uint8_t>(std::lround(0x4c + (0xe1 - 0x4c) * mark));
      out[2] = static_cast<std::uint8_t>(std::lround(0x5c + (0x4d - 0x5c) * mark));
      out[3] = square;
    }
  }
  return icon;
}

}  // namespace vellora::config
