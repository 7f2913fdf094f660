#pragma once
// A GPU drawing context for small shader programs: sources uploaded from system memory, one-
// channel 8-bit render targets, full-target passes and read-back. Everything of one device is
// used on one thread, the first that calls it (a call from another aborts debug builds); each
// call makes its context current there.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellora::platform::gl {

enum class ProgramId : uint32_t {};
enum class SourceId : uint32_t {};
enum class TargetId : uint32_t {};

class Device {
 public:
  virtual ~Device() = default;

  // The renderer's description, such as "llvmpipe (LLVM 15.0.6, 256 bits)".
  virtual std::string renderer() const = 0;

  // Compiles the two shader texts and links them. Throws vellora::Error: "{stage} {messages}"
  // with the compiler's or linker's messages.
  virtual ProgramId compile(std::string_view vertex, std::string_view fragment) = 0;
  // A picture of four bytes a pixel, read in the shaders as `screen`, texel by texel.
  virtual SourceId create_source(uint32_t width, uint32_t height) = 0;
  // A one-channel 8-bit render target.
  virtual TargetId create_target(uint32_t width, uint32_t height) = 0;

  // Copies the source's width x height pixels from rows `stride` bytes apart (a multiple of 4).
  virtual void upload(SourceId source, const uint8_t* pixels, uint32_t stride) = 0;
  // Draws one triangle that covers the first target's viewport with the program, the source
  // bound as `screen`, and the fragment outputs 0, 1, ... into the targets in order.
  virtual void draw(ProgramId program, SourceId source, std::span<const TargetId> targets) = 0;
  // Reads the target back as width x height bytes, rows packed.
  virtual void read(TargetId target, uint8_t* out) = 0;
};

}  // namespace vellora::platform::gl
