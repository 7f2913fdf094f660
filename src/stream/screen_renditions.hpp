#pragma once
// The renditions of a screen: its own size and, for tall screens, copies 1080 and 720 lines
// high; the bitrate each asks for; and how the screen budget is shared among the open encoders.
#include <cstdint>
#include <optional>
#include <vector>

namespace vellora::stream {

struct RenditionSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const RenditionSize&) const = default;
};

// The floor of every rendition's bitrate, bits per second.
inline constexpr uint64_t kMinBitrate = 300'000;

// The native size, then 1080 and 720 lines where the last size is at least 15% taller; widths of
// the smaller ones keep the aspect ratio, rounded down to even.
std::vector<RenditionSize> rendition_ladder(uint32_t width, uint32_t height);

// max(300,000, width x height x 15 / 8) bits per second.
uint64_t rendition_bitrate(uint32_t width, uint32_t height);

// One rendition as the budget rule sees it.
struct BudgetSlot {
  bool open = false;      // has an encoder
  uint64_t settings = 0;  // the settings' bitrate
  uint64_t current = 0;   // the bitrate its encoder runs at
};

// The new bitrate of each open rendition that should change (none: leave it): 70% of the
// screen's share of the budget split by weight, floored at 300,000 and capped at the settings'
// bitrate; changes under a tenth are not worth a request.
std::vector<std::optional<uint64_t>> share_budget(uint64_t budget, uint64_t watched_screens,
                                                  const std::vector<BudgetSlot>& slots);

}  // namespace vellora::stream
