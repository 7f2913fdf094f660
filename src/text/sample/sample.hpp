#pragma once
// The text sampler of one screen: hands the screen's text track a grey copy of the screen at
// most twice a second, and only while the track wants one, out of the frames the capture loop
// offers it; and the coarse brightness grid that tells a changed screen from an unchanged one.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "base/async/time.hpp"
#include "base/async/watched.hpp"
#include "reading/types.hpp"

namespace vellora::text {

// A screen's luma plane as it was at time_us (microseconds since the stream started).
using TextSample = reading::GreyImage;

inline constexpr size_t kGridColumns = 64;
inline constexpr size_t kGridRows = 36;
using SampleGrid = std::array<uint8_t, kGridColumns * kGridRows>;

// A sample as the channel holds it: two are the same only when they share their pixels, so
// every new sample wakes the receivers. `closed` is set once no sampler is left to send; the
// last sample, if any, stays.
struct LatestSample {
  TextSample sample;
  bool closed = false;
  friend bool operator==(const LatestSample& a, const LatestSample& b) {
    return a.sample.pixels == b.sample.pixels && a.closed == b.closed;
  }
};

// The newest sample, with a version that advances on every new one (and once more when it
// closes); receivers wait on it.
using SampleChannel = async::Watched<std::optional<LatestSample>>;

// Whether no sampler is left to send on the channel.
bool sample_channel_closed(const std::optional<LatestSample>& value);

class Sampler {
 public:
  // Set and cleared by the text track.
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SampleChannel> latest;

  // When the last sample was taken; none before the first.
  std::optional<async::TimePoint> last_taken() const;

 private:
  friend std::pair<Sampler, std::shared_ptr<SampleChannel>> new_sampler(async::Clock& clock);
  friend void offer_sample(const Sampler&, std::span<const uint8_t>, uint32_t, uint32_t, uint64_t,
                           uint64_t);
  struct Last {
    std::mutex mutex;
    std::optional<async::TimePoint> at;
  };
  // Shared by the copies of one sampler: the last copy to go closes the channel, so that the
  // text track learns that its screen's capture loop is gone.
  struct Sending {
    std::shared_ptr<SampleChannel> channel;
    ~Sending();
  };
  std::shared_ptr<Last> last_ = std::make_shared<Last>();
  std::shared_ptr<Sending> sending_;
  async::Clock* clock_ = nullptr;
};

// The sampler and the receiving side of its channel (no sample yet). The channel closes when the
// sampler and all its copies are gone; the receiving side holds no sampler. `clock` outlives the
// sampler and its copies.
std::pair<Sampler, std::shared_ptr<SampleChannel>> new_sampler(
    async::Clock& clock = async::monotonic_clock());

// Offered every frame that goes out: an I420 picture (Y plane first) and its time in `ticks`, of
// which `per_second` make a second. Taken only while wanted and 500 ms after the last sample.
void offer_sample(const Sampler& sampler, std::span<const uint8_t> picture, uint32_t width,
                  uint32_t height, uint64_t ticks, uint64_t per_second);

// 64 x 36 cells, row after row, each the mean of every 4th pixel of every 4th row of its cell.
SampleGrid sample_grid(const TextSample& sample);

}  // namespace vellora::text
