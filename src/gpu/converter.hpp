#pragma once
// Colour converters: each turns a captured BGRA picture of the capture's size into an I420
// frame of the even size. The processor converter always exists; converters that run on a GPU
// join the set when their set-up works on this machine.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rect.hpp"
#include "capture/frame.hpp"
#include "gpu/calibration_memory.hpp"

namespace vellora::gpu {

// A captured picture as the display server gave it: BGRA (blue in the lowest byte), rows
// `stride` bytes apart, of the capture item's size (which may be one column and row larger
// than the even size the converters write).
struct BgraView {
  const uint8_t* data = nullptr;
  uint32_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Where the picture may differ from the one before it, as the capture reports; none for the
  // whole picture.
  std::optional<std::span<const PhysicalRect>> changed;
};

class ColourConverter {
 public:
  virtual ~ColourConverter() = default;
  // The name used in log events ("cpu", "shader", "video processor").
  virtual std::string_view name() const = 0;
  // Converts the first width x height pixels of the picture; answers a frame without capture
  // time, or throws vellora::Error.
  virtual capture::CapturedFrame convert(const BgraView& picture) = 0;
  // Brings `frame`, the frame of the picture before this one, up to this picture in place,
  // converting only where the picture reports changes: no row outside the row pairs they reach
  // (changed_row_pairs) is written, which the capture relies on to know what a frame sent before
  // lacks. False, with `frame` left as it was, from a converter that converts whole pictures
  // only, or for a frame of another size.
  virtual bool convert_over(const BgraView& picture, capture::CapturedFrame& frame) {
    (void)picture;
    (void)frame;
    return false;
  }
};

struct ConverterCandidate {
  std::unique_ptr<ColourConverter> converter;
  std::vector<std::chrono::nanoseconds> timings;
};

struct ConverterSet {
  std::string adapter;
  std::vector<ConverterCandidate> candidates;
  bool calibrating = false;
  // Where a calibration won by the processor is remembered, for this kind of capture; none: it
  // is not.
  std::shared_ptr<CalibrationMemory> memory;
  CaptureKind kind;
};

// A converter that may be unavailable on this machine. `missing` is the message logged when its
// set-up throws ("no shader colour conversion").
struct OptionalConverter {
  std::string missing;
  std::function<std::unique_ptr<ColourConverter>(int32_t item_width, int32_t item_height,
                                                 uint32_t width, uint32_t height)>
      set_up;
};

// What a capture may convert with besides the processor: the GPU's description (asked on the
// capture thread; empty when unknown) and the converters to try, in order.
struct GpuConverters {
  std::function<std::string()> adapter;
  std::vector<OptionalConverter> optional;
  // Shared by every capture started with these converters (copies share it too); none: nothing
  // is remembered. Made by gpu_converters(), not by default: a default-made set stays trivially
  // safe to copy and destroy wherever a temporary of it lands.
  std::shared_ptr<CalibrationMemory> memory;
};

// The processor converter for one even size.
std::unique_ptr<ColourConverter> make_cpu_converter(uint32_t width, uint32_t height);

// The set for a capture whose item is item_width x item_height and whose frames are width x
// height: the processor converter first, then each optional converter whose set-up works, in
// the given order. `adapter` is the GPU's description when one is known. With `memory`, a kind of
// capture whose calibration the processor won before gets the processor converter alone, and a
// calibration the processor wins is remembered there.
ConverterSet build_converters(int32_t item_width, int32_t item_height, uint32_t width,
                              uint32_t height, std::string adapter = {},
                              const std::vector<OptionalConverter>& optional = {},
                              std::shared_ptr<CalibrationMemory> memory = nullptr);

// Converts with `converter`: over `before`, the frame of the picture before, when the picture
// reports what changed since it and the converter can (the frame is then taken from `before`),
// else whole.
capture::CapturedFrame convert_frame(ColourConverter& converter, const BgraView& picture,
                                     capture::CapturedFrame* before = nullptr);

}  // namespace vellora::gpu
