/*
 * Thins the offered frames down to spaced-out grey copies and passes the newest one on through a
 * watched channel. Copies of a sampler share the time of the last sample and the object whose
 * destruction closes the channel, so they act as one sender. The brightness grid is computed
 * separately from a finished sample.
 */
#include "text/sample/sample.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace vellora::text {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(500);
__extension__ using u128 = unsigned __int128;
}  // namespace

std::pair<Sampler, std::shared_ptr<SampleChannel>> new_sampler(async::Clock& clock) {
  Sampler sampler;
  sampler.clock_ = &clock;
  sampler.latest = std::make_shared<SampleChannel>();
  sampler.sending_ = std::make_shared<Sampler::Sending>();
  sampler.sending_->channel = sampler.latest;
  // Taken before the sampler is moved from, which would leave `latest` empty.
  auto receiver = sampler.latest;
  return {std::move(sampler), std::move(receiver)};
}

Sampler::Sending::~Sending() {
  if (!channel)
    return;
  channel->modify([](std::optional<LatestSample>& value) {
    // If no sample was ever sent, an empty one is put in to carry the closed mark.
    if (!value)
      value.emplace();
    value->closed = true;
  });
}

bool sample_channel_closed(const std::optional<LatestSample>& value) {
  return value && value->closed;
}

std::optional<async::TimePoint> Sampler::last_taken() const {
  std::lock_guard lock(last_->mutex);
  return last_->at;
}

void offer_sample(const Sampler& sampler, std::span<const uint8_t> picture, uint32_t width,
                  uint32_t height, uint64_t ticks, uint64_t per_second) {
  if (!sampler.wanted->load(std::memory_order_relaxed))
    return;
  {
    // Check and update share one lock, so two copies offering at once cannot both take a sample.
    std::lock_guard lock(sampler.last_->mutex);
    const async::TimePoint now = sampler.clock_->now();
    if (sampler.last_->at && now - *sampler.last_->at < kInterval)
      return;
    sampler.last_->at = now;
  }
  const size_t luma = size_t(width) * height;
  if (picture.empty())
    return;
  if (picture.size() < luma || per_second == 0)
    throw std::logic_error("a frame shorter than its luma plane was offered for sampling");
  // The product is formed in 128 bits because it can outgrow 64. At 90000 ticks a second, 135000
  // ticks give 1500000 microseconds.
  const auto time_us = uint64_t(u128(ticks) * 1'000'000u / u128(per_second));
  TextSample sample{
      std::make_shared<const std::vector<uint8_t>>(picture.begin(), picture.begin() + long(luma)),
      time_us, width, height};
  sampler.latest->set(LatestSample{std::move(sample)});
}

SampleGrid sample_grid(const TextSample& sample) {
  SampleGrid grid{};
  const uint64_t W = sample.width, H = sample.height;
  for (uint64_t gy = 0; gy < kGridRows; ++gy) {
    const uint64_t y0 = gy * H / kGridRows, y1 = (gy + 1) * H / kGridRows;
    // An image with fewer than 36 rows or 64 columns leaves some cells without pixels; they stay
    // 0. Any other cell samples at least its first pixel, so the count divided by is never zero.
    // At 1920 x 1080 a cell is 30 x 30 and averages 8 x 8 pixels.
    if (y1 <= y0)
      continue;
    for (uint64_t gx = 0; gx < kGridColumns; ++gx) {
      const uint64_t x0 = gx * W / kGridColumns, x1 = (gx + 1) * W / kGridColumns;
      if (x1 <= x0)
        continue;
      uint64_t sum = 0, count = 0;
      for (uint64_t y = y0; y < y1; y += 4) {
        const uint8_t* row = sample.data() + y * W;
        for (uint64_t x = x0; x < x1; x += 4) {
          sum += row[x];
          ++count;
        }
      }
      grid[gy * kGridColumns + gx] = uint8_t(sum / count);
    }
  }
  return grid;
}

}  // namespace vellora::text
