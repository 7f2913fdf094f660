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
// How far a background area reaches: beyond it a pixel is measured against its tile.
constexpr size_t kReach = 40;
// Flat pixels this close in every plane belong to one background.
constexpr int kSameArea = 2 * kFlat;
constexpr int kGrow = 4;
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

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Flat areas grown over every neighbour within kGrow of the flat pixel the growth started from,
// in each plane: the page reaches into the narrow gaps between lines and letters and up to a
// window's edge, where no whole flat neighbourhood fits, while glyphs, even faint or soft-edged
// ones, stay out.
void grow_flat(const std::vector<const std::vector<uint8_t>*>& planes, size_t w, size_t h,
               std::vector<uint8_t>& flat) {
  std::vector<std::pair<uint32_t, uint32_t>> queue;  // pixel, the flat pixel it grew from
  queue.reserve(w * h);
  for (size_t i = 0; i < w * h; ++i)
    if (flat[i])
      queue.emplace_back(uint32_t(i), uint32_t(i));
  auto close = [&](size_t a, size_t b) {
    return std::all_of(planes.begin(), planes.end(), [&](const std::vector<uint8_t>* p) {
      return std::abs(int((*p)[a]) - int((*p)[b])) <= kGrow;
    });
  };
  for (size_t k = 0; k < queue.size(); ++k) {
    const auto [i, seed] = queue[k];
    const size_t x = i % w, y = i / w;
    auto visit = [&, seed = seed](size_t j) {
      if (!flat[j] && close(seed, j)) {
        flat[j] = 1;
        queue.emplace_back(uint32_t(j), seed);
      }
    };
    if (x > 0)
      visit(i - 1);
    if (x + 1 < w)
      visit(i + 1);
    if (y > 0)
      visit(i - w);
    if (y + 1 < h)
      visit(i + w);
  }
}

// The nearest flat pixel in each of the four directions along the pixel's row and column (the
// pixel itself where it is flat), within kReach pixels; kNone where there is none.
struct Nearest {
  std::array<uint32_t, 4> at;
};

std::vector<Nearest> nearest_flat(const std::vector<uint8_t>& flat, size_t w, size_t h) {
  std::vector<Nearest> out(w * h, Nearest{{kNone, kNone, kNone, kNone}});
  auto sweep = [&](size_t count, size_t length, auto index, size_t side) {
    for (size_t line = 0; line < count; ++line) {
      uint32_t last = kNone;
      size_t last_k = 0;
      for (size_t k = 0; k < length; ++k) {
        const size_t i = index(line, k);
        if (flat[i]) {
          last = uint32_t(i);
          last_k = k;
        }
        out[i].at[side] = last != kNone && k - last_k <= kReach ? last : kNone;
      }
    }
  };
  sweep(
      h, w, [&](size_t y, size_t k) { return y * w + k; }, 0);
  sweep(
      h, w, [&](size_t y, size_t k) { return y * w + (w - 1 - k); }, 1);
  sweep(
      w, h, [&](size_t x, size_t k) { return k * w + x; }, 2);
  sweep(
      w, h, [&](size_t x, size_t k) { return (h - 1 - k) * w + x; }, 3);
  return out;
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
                         size_t chroma_stride, const Rect& rect) {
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
    const size_t c_row = (size_t(rect.y) + row) / 2 * chroma_stride;
    for (uint32_t col = 0; col < rect.w; ++col) {
      const size_t c = c_row + (size_t(rect.x) + col) / 2;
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
  grow_flat(all, w, h, flat);
  const std::vector<Nearest> nearest = nearest_flat(flat, w, h);
  auto same_area = [&](uint32_t a, uint32_t b) {
    return std::all_of(all.begin(), all.end(), [&](const std::vector<uint8_t>* p) {
      return std::abs(int((*p)[a]) - int((*p)[b])) <= kSameArea;
    });
  };

  std::vector<uint8_t> distance(w * h, 0);
  std::vector<std::vector<uint8_t>> modes(all.size());
  const size_t cols = (w + kTile - 1) / kTile;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      // The background is the area that surrounds the pixel on most sides: text is thin, so a
      // glyph by a window's dark border still has its page left or right of it and above and
      // below; the border, on one side only, loses.
      const auto& near = nearest[i].at;
      auto far = [&](uint32_t c) {
        return double(std::abs(int64_t(c % w) - int64_t(x)) +
                      std::abs(int64_t(c / w) - int64_t(y)));
      };
      uint32_t best = kNone;
      double best_weight = 0;
      for (uint32_t candidate : near) {
        if (candidate == kNone)
          continue;
        // Each side counts the more the nearer its area lies.
        double weight = 0;
        for (uint32_t other : near)
          if (other != kNone && same_area(candidate, other))
            weight += 1.0 / (1.0 + far(other));
        if (weight > best_weight || (weight == best_weight && far(candidate) < far(best))) {
          best = candidate;
          best_weight = weight;
        }
      }
      for (size_t p = 0; p < all.size(); ++p) {
        const std::vector<uint8_t>& plane = *all[p];
        uint8_t bg = 0;
        if (best != kNone) {
          bg = plane[best];
        } else {
          if (modes[p].empty())
            modes[p] = tile_modes(plane, w, h);
          bg = modes[p][(y / kTile) * cols + x / kTile];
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
