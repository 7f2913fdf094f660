/*
 * Turns changed rectangles into row spans: each is clipped and widened, then they are sorted by
 * top and merged in one pass.
 */
#include "gpu/changed_rows.hpp"

#include <algorithm>

namespace vellora::gpu {

std::vector<RowSpan> changed_row_pairs(std::span<const PhysicalRect> changed, uint32_t width,
                                       uint32_t height) {
  const PhysicalRect frame{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  std::vector<RowSpan> spans;
  for (const PhysicalRect& part : changed) {
    const PhysicalRect inside = intersection(part, frame);
    if (inside.empty()) {
      continue;
    }
    // Rounds the top down and the bottom up to even numbers: a part from y 3 to bottom 5 gives 2
    // to 6. Clipping has already made both non-negative, as the casts need.
    const auto top = static_cast<uint32_t>(inside.y) & ~1u;
    const uint32_t bottom = std::min((static_cast<uint32_t>(inside.bottom()) + 1) & ~1u, height);
    spans.push_back({top, bottom});
  }
  std::sort(spans.begin(), spans.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
  std::vector<RowSpan> merged;
  for (const RowSpan& span : spans) {
    // Sorted by top, a span can only meet the last merged one. Spans that merely adjoin are joined
    // too: 2 to 6 and 6 to 8 become 2 to 8.
    if (!merged.empty() && span.top <= merged.back().bottom) {
      merged.back().bottom = std::max(merged.back().bottom, span.bottom);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

}  // namespace vellora::gpu
