/*
 * Provides the processor converter and builds the set of candidates a capture starts with.
 * build_converters puts the processor first, adds the optional converters whose set-up succeeds,
 * and asks for calibration only if there is something to compare. convert_frame runs one
 * converter, offering it the previous frame to update in place before it falls back to a whole
 * conversion.
 */
#include "gpu/converter.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "gpu/bgra_to_i420.hpp"
#include "gpu/changed_rows.hpp"

namespace vellora::gpu {
namespace {

class CpuConverter final : public ColourConverter {
 public:
  CpuConverter(uint32_t width, uint32_t height) : width_(width), height_(height) {}

  std::string_view name() const override { return "cpu"; }

  capture::CapturedFrame convert(const BgraView& picture) override {
    check(picture);
    capture::CapturedFrame frame = empty_i420_frame(width_, height_);
    bgra_to_i420(picture.data, picture.stride, width_, height_, frame.colour_space,
                 i420_planes(frame));
    return frame;
  }

  // On a screen most pictures change in a few rows: the others are kept as they were.
  bool convert_over(const BgraView& picture, capture::CapturedFrame& frame) override {
    // These tests come before any write, so a refusal leaves the frame intact. The colour space
    // must agree because the rows that are kept would otherwise use another matrix than the new
    // ones.
    if (!picture.changed || frame.width != width_ || frame.height != height_ ||
        frame.colour_space != capture::colour_space_for_height(height_) ||
        frame.pixels.size() != empty_size()) {
      return false;
    }
    check(picture);
    // The time belonged to the picture before; convert answers a frame without one as well.
    frame.captured_at.reset();
    // An empty list of changes gives no spans, and the frame stands as it was.
    for (const RowSpan& rows : changed_row_pairs(*picture.changed, width_, height_)) {
      bgra_rows_to_i420(picture.data, picture.stride, width_, rows.top, rows.bottom,
                        frame.colour_space, i420_planes(frame));
    }
    return true;
  }

 private:
  void check(const BgraView& picture) const {
    // The product is taken in 64 bits, as width * 4 would wrap in 32 bits from a width of 2^30.
    if (picture.data == nullptr || picture.width < width_ || picture.height < height_ ||
        picture.stride < static_cast<uint64_t>(width_) * 4) {
      throw Error(fmt::format("BGRA to I420 failed for {}x{}: {}", width_, height_,
                              fmt::format("the picture is {}x{} with {} bytes a row", picture.width,
                                          picture.height, picture.stride)));
    }
  }

  // One byte of luma a pixel and half as much again for U and V together: 4 x 2 gives 8 + 4 = 12.
  size_t empty_size() const {
    const size_t luma = static_cast<size_t>(width_) * height_;
    return luma + luma / 2;
  }

  uint32_t width_;
  uint32_t height_;
};

}  // namespace

std::unique_ptr<ColourConverter> make_cpu_converter(uint32_t width, uint32_t height) {
  return std::make_unique<CpuConverter>(width, height);
}

ConverterSet build_converters(int32_t item_width, int32_t item_height, uint32_t width,
                              uint32_t height, std::string adapter,
                              const std::vector<OptionalConverter>& optional,
                              std::shared_ptr<CalibrationMemory> memory) {
  ConverterSet set;
  set.adapter = adapter.empty() ? "an unknown GPU" : std::move(adapter);
  // Built from the adapter text after the fallback, so captures on unnamed adapters share one name
  // in the memory.
  set.kind = {set.adapter, item_width, item_height, width, height};
  set.memory = std::move(memory);
  // calibrate throws unless the processor is at the front, so it goes in before the optional ones.
  set.candidates.push_back({make_cpu_converter(width, height), {}});
  if (set.memory && set.memory->processor_won_before(set.kind)) {
    log::info(log_targets::kGpu, "colour conversion chosen before",
              {{"adapter", set.adapter},
               {"path", std::string(set.candidates.front().converter->name())}});
    // `calibrating` is still false here, so the processor converts from the first picture on.
    return set;
  }
  for (const auto& candidate : optional) {
    // Each set-up has its own try block, so one that throws is logged and skipped while the next
    // still gets its turn.
    try {
      set.candidates.push_back({candidate.set_up(item_width, item_height, width, height), {}});
    } catch (const std::exception& e) {
      log::info(log_targets::kGpu, candidate.missing,
                {{"adapter", set.adapter}, {"error", error_text(e)}});
    }
  }
  set.calibrating = set.candidates.size() > 1;
  return set;
}

capture::CapturedFrame convert_frame(ColourConverter& converter, const BgraView& picture,
                                     capture::CapturedFrame* before) {
  // The frame is moved out only after a successful update; otherwise the caller keeps it.
  if (before != nullptr && converter.convert_over(picture, *before)) {
    return std::move(*before);
  }
  return converter.convert(picture);
}

}  // namespace vellora::gpu
