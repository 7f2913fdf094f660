/*
 * Wraps an encoder so that each picture it encodes is also decoded again and scored by luma PSNR
 * against its input. The wrapper hands picture and frames to `seen`, which queues a copy as a job;
 * the thread in `run` takes jobs in order, decodes them and adds to the sum that `mean_psnr_y`
 * averages. The queue, flags and totals are shared under one mutex, and one condition variable
 * carries all the waiting. The ShownQuality object must outlive the encoders it watches, since
 * they hold a reference to it.
 */
#include "screen/shown_quality.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "support/h264_decoder.hpp"

namespace vellora::bench {
namespace {

using platform::encoder::EncodedFrame;
using platform::encoder::Encoder;
using platform::encoder::Picture;

class Watched final : public Encoder {
 public:
  Watched(std::unique_ptr<Encoder> inner, ShownQuality& quality)
      : inner_(std::move(inner)), quality_(quality) {}
  const std::string& name() const override { return inner_->name(); }
  void start() override { inner_->start(); }
  std::vector<EncodedFrame> encode(const Picture& picture) override {
    auto frames = inner_->encode(picture);
    quality_.seen(picture, frames);
    return frames;
  }
  void set_bitrate(uint64_t bits_per_second) override { inner_->set_bitrate(bits_per_second); }
  std::vector<EncodedFrame> drain() override { return inner_->drain(); }

 private:
  std::unique_ptr<Encoder> inner_;
  ShownQuality& quality_;
};

double psnr(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& input) {
  uint64_t squared = 0;
  const std::size_t n = std::min(shown.size(), input.size());
  for (std::size_t k = 0; k < n; ++k) {
    const int d = int{shown[k]} - int{input[k]};
    squared += static_cast<uint64_t>(d * d);
  }
  // Identical planes would divide by a zero error below, so they score the cap. A constant error
  // of 1 gives an mse of 1 and about 48.1 dB.
  if (squared == 0 || n == 0) {
    return 100;
  }
  const double mse = static_cast<double>(squared) / static_cast<double>(n);
  return std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace

ShownQuality::ShownQuality() {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // `run` sets `clock_` before `started_`, so `cpu` has a valid clock once construction ends.
  wake_.wait(lock, [&] { return started_; });
}

ShownQuality::~ShownQuality() {
  {
    std::lock_guard lock(mutex_);
    // Jobs still queued are dropped, as `run` tests `quit_` before taking another.
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

platform::encoder::OpenEncoder ShownQuality::watch(platform::encoder::OpenEncoder open,
                                                   uint32_t width) {
  return [this, open = std::move(open), width](const platform::encoder::Settings& settings) {
    auto encoder = open(settings);
    if (settings.width != width) {
      return encoder;
    }
    return std::unique_ptr<Encoder>(std::make_unique<Watched>(std::move(encoder), *this));
  };
}

void ShownQuality::start_counting() {
  std::lock_guard lock(mutex_);
  counting_ = true;
}

void ShownQuality::seen(const Picture& picture, const std::vector<EncodedFrame>& frames) {
  Job job;
  job.luma.assign(picture.i420,
                  picture.i420 + static_cast<std::size_t>(picture.width) * picture.height);
  for (const auto& frame : frames) {
    job.units.push_back(frame.data);
  }
  {
    std::lock_guard lock(mutex_);
    // Fixed at queueing time, so a picture queued before `start_counting` stays uncounted even if
    // judged after it.
    job.counted = counting_;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

double ShownQuality::mean_psnr_y() {
  std::unique_lock lock(mutex_);
  counting_ = false;
  wake_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  return pictures_ == 0 ? 0 : psnr_sum_ / static_cast<double>(pictures_);
}

double ShownQuality::cpu() const {
  timespec ts{};
  clock_gettime(clock_, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void ShownQuality::run() {
  pthread_getcpuclockid(pthread_self(), &clock_);
  testing::H264Decoder decoder;
  std::vector<uint8_t> shown;
  std::unique_lock lock(mutex_);
  started_ = true;
  for (;;) {
    busy_ = false;
    wake_.notify_all();
    wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (quit_) {
      return;
    }
    // Set under the same lock as the pop, so `mean_psnr_y` can't find the queue empty while a job
    // is still being judged.
    busy_ = true;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    for (const auto& unit : job.units) {
      if (auto picture = decoder.decode(unit)) {
        // Kept across jobs: a job that decodes to nothing is judged on the previous picture.
        shown = std::move(picture->y);
      }
    }
    const std::optional<double> db =
        shown.empty() ? std::nullopt : std::optional<double>(psnr(shown, job.luma));
    lock.lock();
    // Uncounted jobs are decoded too, since later frames may refer to them.
    if (job.counted && db) {
      psnr_sum_ += *db;
      ++pictures_;
    }
  }
}

}  // namespace vellora::bench
