/*
 * Stateless arithmetic that picks a screen's encoded sizes, the bitrate each one asks for, and the
 * split of a bandwidth budget over the open encoders.
 */
#include "stream/screen_renditions.hpp"

#include <algorithm>
#include <limits>

namespace vellora::stream {

std::vector<RenditionSize> rendition_ladder(uint32_t width, uint32_t height) {
  std::vector<RenditionSize> ladder{{width, height}};
  if (height == 0) {
    return ladder;
  }
  // Each rung is compared with the last size added: 2560x1440 gives 1920x1080 and 1280x720, while
  // 1920x1080 skips the first rung (1080 is below 1242) and gives only 1280x720.
  for (uint32_t rung : {1080u, 720u}) {
    if (static_cast<double>(ladder.back().height) >= static_cast<double>(rung) * 1.15) {
      const uint64_t scaled = uint64_t{rung} * width / height;
      ladder.push_back({static_cast<uint32_t>(scaled & ~uint64_t{1}), rung});
    }
  }
  return ladder;
}

uint64_t rendition_bitrate(uint32_t width, uint32_t height) {
  return std::max(kMinBitrate, uint64_t{width} * height * 15 / 8);
}

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

}  // namespace

// With 10,000,000 for 2 screens, 3,500,000 is usable; weights of 3,888,000 and 1,728,000 get
// 2,423,076 and 1,076,923.
std::vector<std::optional<uint64_t>> share_budget(uint64_t budget, uint64_t watched_screens,
                                                  const std::vector<BudgetSlot>& slots) {
  std::vector<std::optional<uint64_t>> out(slots.size());
  const uint64_t per_screen = budget / std::max<uint64_t>(1, watched_screens);
  const uint64_t usable = saturating_mul(per_screen, 7) / 10;
  uint64_t total = 0;
  for (const auto& slot : slots) {
    if (slot.open) {
      total += std::max(kMinBitrate, slot.settings);
    }
  }
  if (total == 0) {
    return out;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const BudgetSlot& slot = slots[i];
    if (!slot.open) {
      continue;
    }
    const uint64_t weight = std::max(kMinBitrate, slot.settings);
    const uint64_t share = saturating_mul(usable, weight) / total;
    // The floor wins over the share, so many small renditions can together exceed the usable
    // amount.
    const uint64_t next = share < kMinBitrate ? kMinBitrate : std::min(share, weight);
    const uint64_t change = next > slot.current ? next - slot.current : slot.current - next;
    // An encoder with a current bitrate of 0 always gets a value, as nothing is below 0.
    if (saturating_mul(change, 10) < slot.current) {
      continue;
    }
    out[i] = next;
  }
  return out;
}

}  // namespace vellora::stream
