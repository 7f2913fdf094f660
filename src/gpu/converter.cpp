#include "gpu/converter.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "gpu/bgra_to_i420.hpp"

namespace vellora::gpu {
namespace {

class CpuConverter final : public ColourConverter {
 public:
  CpuConverter(uint32_t width, uint32_t height) : width_(width), height_(height) {}

  std::string_view name() const override { return "cpu"; }

  capture::CapturedFrame convert(const BgraView& picture) override {
    if (picture.data == nullptr || picture.width < width_ || picture.height < height_ ||
        picture.stride < static_cast<uint64_t>(width_) * 4) {
      throw Error(fmt::format("BGRA to I420 failed for {}x{}: {}", width_, height_,
                              fmt::format("the picture is {}x{} with {} bytes a row", picture.width,
                                          picture.height, picture.stride)));
    }
    capture::CapturedFrame frame = empty_i420_frame(width_, height_);
    bgra_to_i420(picture.data, picture.stride, width_, height_, frame.colour_space,
                 i420_planes(frame));
    return frame;
  }

 private:
  uint32_t width_;
  uint32_t height_;
};

}  // namespace

std::unique_ptr<ColourConverter> make_cpu_converter(uint32_t width, uint32_t height) {
  return std::make_unique<CpuConverter>(width, height);
}

ConverterSet build_converters(int32_t item_width, int32_t item_height, uint32_t width,
                              uint32_t height, std::string adapter,
                              const std::vector<OptionalConverter>& optional) {
  ConverterSet set;
  set.adapter = adapter.empty() ? "an unknown GPU" : std::move(adapter);
  set.candidates.push_back({make_cpu_converter(width, height), {}});
  for (const auto& candidate : optional) {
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

capture::CapturedFrame convert_frame(ColourConverter& converter, const BgraView& picture) {
  return converter.convert(picture);
}

}  // namespace vellora::gpu
