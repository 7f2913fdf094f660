#pragma once
// What the tests of the reading pool and its jobs share: a recogniser that counts itself, so that
// a test sees the workers end, and a gate that holds readings until opened.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ocr/recognizer.hpp"
#include "support/gate.hpp"

namespace vellora::testing {

struct CountedRecognizer final : platform::ocr::Recognizer {
  explicit CountedRecognizer(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
  ~CountedRecognizer() override { --alive_; }
  uint32_t max_image_dimension() const override { return 4096; }
  std::string language_tag() const override { return "en-US"; }
  std::vector<platform::ocr::Line> recognize(const uint8_t*, uint32_t, uint32_t) override {
    return {};
  }
  std::atomic<int>& alive_;
};

inline std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace vellora::testing
