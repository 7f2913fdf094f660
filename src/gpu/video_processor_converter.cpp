/*
 * Converts with the platform's video processor, which gives NV12, and rearranges the result as
 * I420. make_video_processor_converter opens a processor for one frame size and matrix, and the
 * converter keeps it for all its pictures. Each convert checks the picture, allocates the frame
 * and passes process a callback that copies Y and separates the interleaved chroma.
 */
#include "gpu/video_processor_converter.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/error.hpp"
#include "gpu/bgra_to_i420.hpp"

namespace vellora::gpu {
namespace {

class VideoProcessorConverter final : public ColourConverter {
 public:
  VideoProcessorConverter(std::unique_ptr<platform::vaproc::VideoProcessor> processor,
                          uint32_t width, uint32_t height)
      : processor_(std::move(processor)), width_(width), height_(height) {}

  std::string_view name() const override { return "video processor"; }

  capture::CapturedFrame convert(const BgraView& picture) override {
    if (picture.data == nullptr || picture.width < width_ || picture.height < height_ ||
        picture.stride < static_cast<uint64_t>(width_) * 4) {
      throw Error(fmt::format("the picture is {}x{} with {} bytes a row, not at least {}x{}",
                              picture.width, picture.height, picture.stride, width_, height_));
    }
    capture::CapturedFrame frame = empty_i420_frame(width_, height_);
    const I420Planes planes = i420_planes(frame);
    uint8_t* y = planes.y;
    uint8_t* u = planes.u;
    uint8_t* v = planes.v;
    const uint32_t half = width_ / 2;
    // The callback writes through references to locals, and the frame is returned right
    // afterwards, so it must have run by the time process returns. The NV12 pointers are used only
    // inside it.
    processor_->process(picture.data, picture.stride, [&](const platform::vaproc::Nv12& nv12) {
      // Rows are copied one at a time because the source rows lie y_pitch bytes apart while those
      // of the frame are packed.
      for (uint32_t row = 0; row < height_; ++row) {
        std::memcpy(y + static_cast<size_t>(row) * width_,
                    nv12.y + static_cast<size_t>(row) * nv12.y_pitch, width_);
      }
      for (uint32_t row = 0; row < height_ / 2; ++row) {
        const uint8_t* pairs = nv12.uv + static_cast<size_t>(row) * nv12.uv_pitch;
        uint8_t* u_row = u + static_cast<size_t>(row) * half;
        uint8_t* v_row = v + static_cast<size_t>(row) * half;
        // With a width of 4, `half` is 2 and a row of U0 V0 U1 V1 becomes U0 U1 and V0 V1.
        for (uint32_t j = 0; j < half; ++j) {
          u_row[j] = pairs[2 * j];
          v_row[j] = pairs[2 * j + 1];
        }
      }
    });
    return frame;
  }

 private:
  std::unique_ptr<platform::vaproc::VideoProcessor> processor_;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace

std::unique_ptr<ColourConverter> make_video_processor_converter(
    const platform::vaproc::OpenVideoProcessor& open, uint32_t width, uint32_t height) {
  // An empty opener and one that answers null end in the same error, which build_converters logs
  // before it goes on without this converter.
  if (!open) {
    throw Error("no video device");
  }
  platform::vaproc::Settings settings;
  settings.width = width;
  settings.height = height;
  // The matrix follows from the height, as in shader_program; with another one the colours would
  // drift from the processor's frame, which calibration compares against.
  settings.matrix = capture::colour_space_for_height(height);
  auto processor = open(settings);
  if (!processor) {
    throw Error("no video device");
  }
  return std::make_unique<VideoProcessorConverter>(std::move(processor), width, height);
}

}  // namespace vellora::gpu
