#include "reading/read/normalize.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "reading/ocr/image.hpp"

namespace vellora::reading {
namespace {

constexpr size_t kTile = 32;
// A pixel is background when every plane varies by at most this much in its neighbourhood.
constexpr int kFlat = 8;
constexpr size_t kFlatRadius = 3;
// Chamfer steps (3 across, 4 diagonally) and the reach of a background area, 40 pixels.
constexpr uint16_t kStraight = 3, kDiagonal = 4;
constexpr uint16_t kReach = 3 * 40;
constexpr uint16_t kFar = std::numeric_limits<uint16_t>::max();
// Below this spread a tile holds faint text, stretched to kFaintInk levels.
constexpr int kFaintSpread = 30;
constexpr int kNoiseSpread = 10;
constexpr float kFaintInk = 128.0f;

// Whether each pixel's (2r+1)^2 neighbourhood, clipped to the image, varies by at most kFlat.
void mark_flat(const std::vector<uint8_t>& plane, size_t w, size_t h, std::vector<uint8_t>& flat) {
  const size_t r = kFlatRadius;
  std::vector<uint8_t> lo(plane.size()), hi(plane.size());
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = plane.data() + y * w;
    for (size_t x = 0; x < w; ++x) {
      const size_t x0 = x > r ? x - r : 0, x1 = std::min(w, x + r + 1);
      const auto [mn, mx] = std::minmax_element(row + x0, row + x1);
      lo[y * w + x] = *mn;
      hi[y * w + x] = *mx;
    }
  }
  for (size_t y = 0; y < h; ++y) {
    const size_t y0 = y > r ? y - r : 0, y1 = std::min(h, y + r + 1);
    for (size_t x = 0; x < w; ++x) {
      uint8_t mn = 255, mx = 0;
      for (size_t k = y0; k < y1; ++k) {
        mn = std::min(mn, lo[k * w + x]);
        mx = std::max(mx, hi[k * w + x]);
      }
      if (int(mx) - int(mn) > kFlat)
        flat[y * w + x] = 0;
    }
  }
}

// For every pixel, the index of a near flat pixel (chamfer distance, two passes), or none.
std::vector<uint32_t> nearest_flat(const std::vector<uint8_t>& flat, size_t w, size_t h) {
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  std::vector<uint16_t> dist(w * h, kFar);
  std::vector<uint32_t> from(w * h, kNone);
  for (size_t i = 0; i < w * h; ++i)
    if (flat[i])
      dist[i] = 0, from[i] = uint32_t(i);
  auto relax = [&](size_t i, size_t j, uint16_t step) {
    if (dist[j] != kFar && dist[j] + step < dist[i]) {
      dist[i] = uint16_t(dist[j] + step);
      from[i] = from[j];
    }
  };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (x > 0)
        relax(i, i - 1, kStraight);
      if (y > 0) {
        relax(i, i - w, kStraight);
        if (x > 0)
          relax(i, i - w - 1, kDiagonal);
        if (x + 1 < w)
          relax(i, i - w + 1, kDiagonal);
      }
    }
  }
  for (size_t y = h; y-- > 0;) {
    for (size_t x = w; x-- > 0;) {
      const size_t i = y * w + x;
      if (x + 1 < w)
        relax(i, i + 1, kStraight);
      if (y + 1 < h) {
        relax(i, i + w, kStraight);
        if (x + 1 < w)
          relax(i, i + w + 1, kDiagonal);
        if (x > 0)
          relax(i, i + w - 1, kDiagonal);
      }
    }
  }
  for (size_t i = 0; i < w * h; ++i)
    if (dist[i] > kReach)
      from[i] = kNone;
  return from;
}

// The most frequent level of every 32 x 32 tile of a plane.
std::vector<uint8_t> tile_modes(const std::vector<uint8_t>& plane, size_t w, size_t h) {
  const size_t cols = (w + kTile - 1) / kTile, rows = (h + kTile - 1) / kTile;
  std::vector<uint8_t> modes(cols * rows);
  for (size_t ty = 0; ty < rows; ++ty) {
    for (size_t tx = 0; tx < cols; ++tx) {
      Histogram hist{};
      for (size_t y = ty * kTile; y < std::min(h, (ty + 1) * kTile); ++y)
        for (size_t x = tx * kTile; x < std::min(w, (tx + 1) * kTile); ++x)
          ++hist[plane[y * w + x]];
      modes[ty * cols + tx] = histogram_mode(hist);
    }
  }
  return modes;
}

}  // namespace

std::vector<uint8_t> crop_plane(const uint8_t* plane, size_t stride, const Rect& rect) {
  std::vector<uint8_t> out(size_t(rect.w) * rect.h);
  if (rect.w == 0)
    return out;
  for (uint32_t row = 0; row < rect.h; ++row)
    std::memcpy(out.data() + size_t(row) * rect.w, plane + (size_t(rect.y) + row) * stride + rect.x,
                rect.w);
  return out;
}

RegionPlanes crop_planes(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t stride,
                         size_t chroma_stride, const Rect& rect, size_t subsampling) {
  RegionPlanes out;
  out.width = rect.w;
  out.height = rect.h;
  out.y = crop_plane(y, stride, rect);
  if (!u || !v || rect.w == 0 || rect.h == 0)
    return out;
  const size_t n = size_t(rect.w) * rect.h;
  out.u.resize(n);
  out.v.resize(n);
  for (uint32_t row = 0; row < rect.h; ++row) {
    const size_t c_row = (size_t(rect.y) + row) / subsampling * chroma_stride;
    for (uint32_t col = 0; col < rect.w; ++col) {
      const size_t c = c_row + (size_t(rect.x) + col) / subsampling;
      out.u[size_t(row) * rect.w + col] = u[c];
      out.v[size_t(row) * rect.w + col] = v[c];
    }
  }
  auto flat = [](const std::vector<uint8_t>& p) {
    const auto [mn, mx] = std::minmax_element(p.begin(), p.end());
    return int(*mx) - int(*mn) <= 4;
  };
  if (flat(out.u) && flat(out.v)) {
    out.u.clear();
    out.v.clear();
  }
  return out;
}

// For each pixel, the flat pixel whose stretch it belongs to: the stretch grows from its flat
// pixels through every pixel of its own level (within kFlat in each plane). The first columns of
// a light page beside a dark border are not flat (the border lies within the 7 x 7 around them)
// and lie nearer to the border's flat pixels than to the page's, yet they are page, not ink.
// None where a pixel joins no stretch.
std::vector<uint32_t> level_stretches(const std::vector<const std::vector<uint8_t>*>& planes,
                                      const std::vector<uint8_t>& flat, size_t w, size_t h) {
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> seed(w * h, kNone);
  std::vector<uint32_t> queue;
  for (size_t i = 0; i < w * h; ++i)
    if (flat[i])
      seed[i] = uint32_t(i), queue.push_back(uint32_t(i));
  const auto same_level = [&](size_t i, uint32_t s) {
    return std::all_of(planes.begin(), planes.end(), [&](const std::vector<uint8_t>* p) {
      return std::abs(int((*p)[i]) - int((*p)[s])) <= kFlat;
    });
  };
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint32_t i = queue[head];
    const size_t x = i % w, y = i / w;
    const size_t next[4] = {x > 0 ? i - 1 : i, x + 1 < w ? i + 1 : i, y > 0 ? i - w : i,
                            y + 1 < h ? i + w : i};
    for (size_t n : next) {
      if (seed[n] != kNone || !same_level(n, seed[i]))
        continue;
      seed[n] = seed[i];
      queue.push_back(uint32_t(n));
    }
  }
  return seed;
}

std::vector<uint8_t> background_distance(const RegionPlanes& planes) {
  const size_t w = planes.width, h = planes.height;
  std::vector<const std::vector<uint8_t>*> all{&planes.y};
  if (!planes.u.empty() && !planes.v.empty()) {
    all.push_back(&planes.u);
    all.push_back(&planes.v);
  }
  std::vector<uint8_t> flat(w * h, 1);
  for (const auto* p : all)
    mark_flat(*p, w, h, flat);
  // Each pixel's background is the level of the nearest pixel of a flat stretch: text beside a
  // border is measured against the page it stands on, not against the border's flat pixels.
  const std::vector<uint32_t> stretch = level_stretches(all, flat, w, h);
  std::vector<uint8_t> background(w * h, 0);
  for (size_t i = 0; i < w * h; ++i)
    background[i] = stretch[i] != std::numeric_limits<uint32_t>::max() ? 1 : 0;
  std::vector<uint32_t> from = nearest_flat(background, w, h);
  for (uint32_t& f : from)
    if (f != std::numeric_limits<uint32_t>::max())
      f = stretch[f];

  std::vector<uint8_t> distance(w * h, 0);
  const size_t cols = (w + kTile - 1) / kTile;
  for (const auto* p : all) {
    const std::vector<uint8_t>& plane = *p;
    std::vector<uint8_t> modes;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t i = y * w + x;
        uint8_t bg = 0;
        if (from[i] != std::numeric_limits<uint32_t>::max()) {
          bg = plane[from[i]];
        } else {
          if (modes.empty())
            modes = tile_modes(plane, w, h);
          bg = modes[(y / kTile) * cols + x / kTile];
        }
        distance[i] = std::max(distance[i], uint8_t(std::abs(int(plane[i]) - int(bg))));
      }
    }
  }
  return distance;
}

std::vector<uint8_t> ink_on_white(const std::vector<uint8_t>& distance, size_t width, size_t height,
                                  float min_factor) {
  const size_t cols = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
  std::vector<float> factors(cols * rows, 1.0f);
  for (size_t ty = 0; ty < rows; ++ty) {
    for (size_t tx = 0; tx < cols; ++tx) {
      int spread = 0;
      for (size_t y = ty * kTile; y < std::min(height, (ty + 1) * kTile); ++y)
        for (size_t x = tx * kTile; x < std::min(width, (tx + 1) * kTile); ++x)
          spread = std::max<int>(spread, distance[y * width + x]);
      float factor = spread == 0 ? 1.0f : std::clamp(255.0f / float(spread), min_factor, 2.0f);
      if (spread >= kNoiseSpread && spread < kFaintSpread)
        factor = std::max(factor, kFaintInk / float(spread));
      factors[ty * cols + tx] = factor;
    }
  }
  std::vector<uint8_t> out(width * height);
  for (size_t y = 0; y < height; ++y) {
    const float* row_factors = factors.data() + (y / kTile) * cols;
    for (size_t x = 0; x < width; ++x) {
      const float t =
          std::clamp(float(distance[y * width + x]) * row_factors[x / kTile], 0.0f, 255.0f);
      out[y * width + x] = uint8_t(255 - int(t));
    }
  }
  return out;
}

void normalize_tiles(uint8_t* image, size_t width, size_t height, float min_factor) {
  RegionPlanes planes;
  planes.width = width;
  planes.height = height;
  planes.y.assign(image, image + width * height);
  const auto out = ink_on_white(background_distance(planes), width, height, min_factor);
  std::copy(out.begin(), out.end(), image);
}

}  // namespace vellora::reading
