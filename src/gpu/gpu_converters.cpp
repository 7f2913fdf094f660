/*
 * Wraps the platform's openers as two optional converters, the shader one first. No device is
 * opened here: the openers move into the set-up functions and run when build_converters calls
 * those.
 */
#include "gpu/gpu_converters.hpp"

#include "base/error.hpp"
#include "gpu/shader_converter.hpp"
#include "gpu/video_processor_converter.hpp"

namespace vellora::gpu {

GpuConverters gpu_converters(GpuOpeners openers) {
  GpuConverters out;
  out.adapter = std::move(openers.adapter);
  // Each call makes a new memory, so results are shared only among copies of this answer.
  out.memory = std::make_shared<CalibrationMemory>();
  out.optional.push_back(OptionalConverter{
      "no shader colour conversion",
      [open = std::move(openers.open_gl)](int32_t, int32_t, uint32_t width, uint32_t height) {
        // Calling an empty std::function would throw bad_function_call, which says less in the log
        // than this error.
        if (!open) {
          throw Error("no GPU device");
        }
        return make_shader_converter(open(), width, height);
      }});
  out.optional.push_back(OptionalConverter{
      "no video-processor colour conversion",
      [open = std::move(openers.open_video)](int32_t, int32_t, uint32_t width, uint32_t height) {
        return make_video_processor_converter(open, width, height);
      }});
  return out;
}

}  // namespace vellora::gpu
