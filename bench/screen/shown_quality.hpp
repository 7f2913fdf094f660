#pragma once
// What a viewer of one rendition is shown, judged against what its encoder was given: the mean of
// every picture's luma PSNR (a picture the encoder answered with no frame leaves the one before
// on the viewer's screen, judged against the input it stands for). The decoding and the judging
// run on a thread of their own, whose time the caller can leave out of a measurement.
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/encoder/encoder.hpp"

namespace vellora::bench {

class ShownQuality {
 public:
  ShownQuality();
  ~ShownQuality();
  ShownQuality(const ShownQuality&) = delete;
  ShownQuality& operator=(const ShownQuality&) = delete;

  // `open`, with every encoder it opens at `width` watched.
  platform::encoder::OpenEncoder watch(platform::encoder::OpenEncoder open, uint32_t width);
  // Pictures given from now on count.
  void start_counting();
  // Ends the counting: the mean luma PSNR in dB of the pictures counted (each picture capped at
  // 100 dB, as libx264 caps its own), once the judging thread has caught up; 0 when none was.
  double mean_psnr_y();
  // The judging thread's CPU seconds so far.
  double cpu() const;

  // From the watched encoder's codec thread.
  void seen(const platform::encoder::Picture& picture,
            const std::vector<platform::encoder::EncodedFrame>& frames);

 private:
  struct Job {
    std::vector<uint8_t> luma;
    std::vector<std::vector<uint8_t>> units;
    bool counted = false;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool started_ = false;
  bool quit_ = false;
  bool busy_ = false;
  bool counting_ = false;
  double psnr_sum_ = 0;
  uint64_t pictures_ = 0;
  clockid_t clock_{};
  std::thread thread_;
};

}  // namespace vellora::bench
