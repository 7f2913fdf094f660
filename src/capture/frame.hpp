#pragma once
// The pictures and messages that a capture thread hands to the live stream.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/colour.hpp"
#include "base/error.hpp"

namespace vellora::capture {

using Instant = std::chrono::steady_clock::time_point;

// SD pictures keep the older matrix; anything taller than PAL uses the HD one.
constexpr ColourSpace colour_space_for_height(uint32_t height) {
  return height <= 576 ? ColourSpace::bt601 : ColourSpace::bt709;
}

// One I420 picture: the Y plane (width x height), then U and V ((width/2) x (height/2) each), rows
// packed back to back. Width and height are even and non-zero.
struct CapturedFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  ColourSpace colour_space = ColourSpace::bt709;
  // When the picture was taken; absent when the frame repeats the previous picture.
  std::optional<Instant> captured_at;
  // The capture's count of the picture these pixels hold, from 1; 0 when they are not a
  // captured picture as it was taken (a grey picture, or one with boxes painted over it).
  uint64_t picture = 0;
  // Optional: the picture's chroma at full resolution (U then V, width x height each), for
  // reading text in colour; shared, never written once a frame holds it.
  std::shared_ptr<const std::vector<uint8_t>> reading_colour;
};

// The display's content no longer has the size the capture was opened with.
struct Resized {};

// The capture cannot go on.
struct Failed {
  Error error;
};

using CaptureMessage = std::variant<CapturedFrame, Resized, Failed>;

}  // namespace vellora::capture
