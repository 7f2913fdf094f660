#pragma once
// A stand-in for a display's capture thread: each start runs a thread that hands scrolling-text
// pictures over the capture channel every few milliseconds until the receiver is dropped. The
// test can make the display change size (the thread sends Resized and ends; the next start has
// the new size) or fail, or show a still picture of its choosing.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "stream/screen.hpp"
#include "support/scrolling_text.hpp"

namespace vellora::testing {

class FakeCapture {
 public:
  explicit FakeCapture(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  ~FakeCapture() {
    quit_ = true;
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) {
      t.join();
    }
  }

  stream::StartCapture start() {
    return
        [this](std::optional<std::string>,
               std::shared_ptr<const capture::FrameRateCell>) -> async::Task<wgc::CaptureStarted> {
          auto [sender, receiver] = async::mailbox<capture::CaptureMessage>();
          const uint32_t w = width_;
          const uint32_t h = height_;
          starts_++;
          {
            std::lock_guard lock(mutex_);
            threads_.emplace_back([this, sender = std::move(sender), w, h]() mutable {
              ScrollingText text(w, h);
              for (uint32_t i = 0; !quit_; ++i) {
                if (fail_) {
                  sender.send(capture::Failed{Error("the display went away")});
                  return;
                }
                if (resize_) {
                  resize_ = false;
                  sender.send(capture::Resized{});
                  return;
                }
                capture::CapturedFrame frame;
                std::optional<std::vector<uint8_t>> shown = shown_picture();
                frame.pixels = shown ? std::move(*shown) : text.picture(i);
                frame.width = w;
                frame.height = h;
                frame.colour_space = capture::colour_space_for_height(h);
                if (sender.try_send(std::move(frame)) == async::TrySend::closed) {
                  return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
              }
            });
          }
          co_return wgc::CaptureStarted{std::move(receiver), w, h};
        };
  }

  // The display takes a new size: the running capture reports it and ends.
  void resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    resize_ = true;
  }
  void fail() { fail_ = true; }
  // From now on every start hands over this I420 picture of the display's size, instead of the
  // scrolling text.
  void show(std::vector<uint8_t> picture) {
    std::lock_guard lock(shown_mutex_);
    shown_ = std::move(picture);
  }
  int starts() const { return starts_; }

 private:
  std::optional<std::vector<uint8_t>> shown_picture() {
    std::lock_guard lock(shown_mutex_);
    return shown_;
  }

  std::atomic<uint32_t> width_;
  std::atomic<uint32_t> height_;
  std::atomic<bool> resize_{false};
  std::atomic<bool> fail_{false};
  std::atomic<bool> quit_{false};
  std::atomic<int> starts_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::mutex shown_mutex_;
  std::optional<std::vector<uint8_t>> shown_;
};

}  // namespace vellora::testing
