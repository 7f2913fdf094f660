/*
 * Detects that part of an I420 picture repeats an earlier picture's rows shifted vertically by one
 * distance, then brings the earlier picture up to date with those rows. Matching luma rows vote
 * for a shift, and the winner is checked in luma and chroma before any row is listed. Copying
 * trusts that list without checking again, so both calls need the same pictures and dimensions.
 */
#include "redact/stage/scroll.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace vellora::redact {
namespace {

struct Planes {
  size_t luma = 0;    // width * height
  size_t chroma = 0;  // (width / 2) * (height / 2)
  uint32_t cw = 0;    // width / 2
};

Planes planes_of(uint32_t width, uint32_t height) {
  return Planes{size_t(width) * height, size_t(width / 2) * (height / 2), width / 2};
}

const uint8_t* luma_row(std::span<const uint8_t> p, uint32_t width, uint32_t y, uint32_t x0) {
  return p.data() + size_t(y) * width + x0;
}

bool chroma_rows_equal(std::span<const uint8_t> a, uint32_t ka, std::span<const uint8_t> b,
                       uint32_t kb, const Planes& pl, uint32_t x0, uint32_t x1) {
  // Halving is exact only because the caller passes even column bounds.
  const size_t n = (x1 - x0) / 2;
  for (size_t plane = 0; plane < 2; ++plane) {
    const size_t base = pl.luma + plane * pl.chroma;
    if (std::memcmp(a.data() + base + size_t(ka) * pl.cw + x0 / 2,
                    b.data() + base + size_t(kb) * pl.cw + x0 / 2, n) != 0)
      return false;
  }
  return true;
}

uint64_t row_hash(const uint8_t* row, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i)
    h = (h ^ row[i]) * 1099511628211ull;
  return h;
}

bool one_level(const uint8_t* row, size_t n) {
  return std::all_of(row, row + n, [&](uint8_t v) { return v == row[0]; });
}

}  // namespace

std::optional<Scroll> find_scroll(std::span<const uint8_t> held, std::span<const uint8_t> now,
                                  uint32_t width, uint32_t height, const Rect& area) {
  const Planes pl = planes_of(width, height);
  if (width % 2 != 0 || height % 2 != 0 || held.size() < pl.luma + 2 * pl.chroma ||
      now.size() < pl.luma + 2 * pl.chroma)
    return std::nullopt;
  const Rect a = intersection(area, Rect{0, 0, width, height});
  // Rounds inward so that no chroma sample is shared with pixels outside the area: columns 5 to 21
  // (end excluded) become 6 to 20.
  const uint32_t x0 = (a.x + 1) & ~1u, x1 = a.right() & ~1u;
  const uint32_t y0 = (a.y + 1) & ~1u, y1 = a.bottom() & ~1u;
  if (x1 <= x0 || y1 <= y0 + 2 * kLeastScrolledRows)
    return std::nullopt;
  const size_t n = x1 - x0;

  // Where each row of the held picture's area lies, by its pixels; then each changed row of
  // `now` that is not of one level votes for the shifts that would have brought it there.
  std::unordered_multimap<uint64_t, uint32_t> held_rows;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = luma_row(held, width, y, x0);
    // Blank rows would match one another at many distances and drown the real shift.
    if (!one_level(row, n))
      held_rows.emplace(row_hash(row, n), y);
  }
  std::map<int32_t, uint32_t> votes;
  uint32_t changed = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = luma_row(now, width, y, x0);
    if (std::memcmp(row, luma_row(held, width, y, x0), n) == 0 || one_level(row, n))
      continue;
    ++changed;
    const auto [from, to] = held_rows.equal_range(row_hash(row, n));
    uint32_t seen = 0;
    // The cap bounds the work when many held rows are identical, and the byte comparison rejects
    // hash collisions. Held row 40 found at row 30 votes for +10, meaning the content moved up.
    for (auto it = from; it != to && seen < 8; ++it, ++seen)
      if (std::memcmp(row, luma_row(held, width, it->second, x0), n) == 0)
        ++votes[int32_t(it->second) - int32_t(y)];
  }
  if (votes.empty())
    return std::nullopt;
  const auto best = std::max_element(
      votes.begin(), votes.end(), [](const auto& l, const auto& r) { return l.second < r.second; });
  // The winner needs 8 votes and a third of the changed rows: with 30 changed, 10 votes pass and 9
  // fail.
  if (best->second < kLeastScrolledRows || 3 * best->second < changed)
    return std::nullopt;

  Scroll scroll;
  scroll.dy = best->first;
  scroll.x0 = x0;
  scroll.x1 = x1;
  const auto moved = [&](uint32_t y) {
    const int64_t from = int64_t(y) + scroll.dy;
    if (from < int64_t(y0) || from >= int64_t(y1))
      return false;
    if (std::memcmp(luma_row(now, width, y, x0), luma_row(held, width, uint32_t(from), x0), n) != 0)
      return false;
    // The row's chroma is shared with its pair's: it must be the chroma of the row it came from.
    return chroma_rows_equal(now, y / 2, held, uint32_t(from) / 2, pl, x0, x1);
  };
  // One-level rows count here, unlike in the vote. Stepping from an even y0 keeps the list
  // ascending and in whole chroma pairs.
  for (uint32_t y = y0; y < y1; y += 2) {
    if (moved(y) && moved(y + 1)) {
      scroll.rows.push_back(y);
      scroll.rows.push_back(y + 1);
    }
  }
  if (scroll.rows.size() < 2 * kLeastScrolledRows)
    return std::nullopt;
  return scroll;
}

void follow_scroll(std::span<uint8_t> held, std::span<const uint8_t> now, uint32_t width,
                   uint32_t height, const Scroll& scroll) {
  const Planes pl = planes_of(width, height);
  const size_t n = scroll.x1 - scroll.x0;
  for (size_t i = 0; i + 1 < scroll.rows.size(); i += 2) {
    const uint32_t y = scroll.rows[i];
    // Copying from the new picture gives the same bytes as shifting within the held one, without
    // overwriting rows still to be moved.
    for (uint32_t r = y; r < y + 2; ++r)
      std::memcpy(held.data() + size_t(r) * width + scroll.x0,
                  now.data() + size_t(r) * width + scroll.x0, n);
    for (size_t plane = 0; plane < 2; ++plane) {
      const size_t at = pl.luma + plane * pl.chroma + size_t(y / 2) * pl.cw + scroll.x0 / 2;
      std::memcpy(held.data() + at, now.data() + at, n / 2);
    }
  }
}

}  // namespace vellora::redact
