/*
 * Converts on a GL device in two draws, one for Y and one for U and V together. shader_program
 * fills the matrix constants into one shared text, stage turns that into the source of a single
 * stage, and the constructor compiles two programs and creates the textures once for the frame
 * size. Each convert then uploads the picture, draws both passes and reads the three targets into
 * a new frame.
 */
#include "gpu/shader_converter.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/error.hpp"
#include "gpu/bgra_to_i420.hpp"

namespace vellora::gpu {
namespace {

// One text for the three stages, each compiled with its own stage macro in front. The captured
// bytes B, G, R, A are uploaded as they lie, so the shaders see blue in the first channel. Every
// texel is fetched exactly, without filtering.
constexpr std::string_view kProgram = R"(
precision highp float;
precision highp int;
#ifdef STAGE_VERTEX
// One triangle that covers the whole viewport: (-1, 1), (3, 1), (-1, -3).
void main() {
  vec2 corner = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * corner.x - 1.0, 1.0 - 2.0 * corner.y, 0.0, 1.0);
}
#else
uniform highp sampler2D screen;
const vec3 LUMA = vec3(KR, KG, KB);
vec3 rgb_at(ivec2 p) {
  return texelFetch(screen, p, 0).bgr;
}
#endif
#ifdef STAGE_LUMA
layout(location = 0) out float y_out;
void main() {
  vec3 c = rgb_at(ivec2(gl_FragCoord.xy));
  y_out = Y_OFFSET + Y_SCALE * dot(LUMA, c);
}
#endif
#ifdef STAGE_CHROMA
layout(location = 0) out float u_out;
layout(location = 1) out float v_out;
void main() {
  ivec2 p = 2 * ivec2(gl_FragCoord.xy);
  vec3 c = (rgb_at(p) + rgb_at(p + ivec2(1, 0)) + rgb_at(p + ivec2(0, 1)) +
            rgb_at(p + ivec2(1, 1))) * 0.25;
  float luma = dot(LUMA, c);
  u_out = 0.5 + C_SCALE * (c.b - luma) / (2.0 * (1.0 - KB));
  v_out = 0.5 + C_SCALE * (c.r - luma) / (2.0 * (1.0 - KR));
}
#endif
)";

// The search goes on behind the inserted text, so a replacement that contained `from` would not be
// replaced again.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// GLSL ES wants the version directive ahead of everything else, so the stage macro comes second
// and the shared text last.
std::string stage(const std::string& program, std::string_view name) {
  return fmt::format("#version 300 es\n#define STAGE_{}\n{}", name, program);
}

class ShaderConverter final : public ColourConverter {
 public:
  // Both programs share the vertex stage, whose triangle fills whatever target is drawn to. The
  // chroma targets have half the width and height, so each of their pixels stands for one 2 x 2
  // block of the source.
  ShaderConverter(std::unique_ptr<platform::gl::Device> device, uint32_t width, uint32_t height)
      : device_(std::move(device)), width_(width), height_(height) {
    const std::string program = shader_program(height);
    const std::string vertex = stage(program, "VERTEX");
    luma_ = compile(vertex, stage(program, "LUMA"));
    chroma_ = compile(vertex, stage(program, "CHROMA"));
    source_ = device_->create_source(width, height);
    y_ = device_->create_target(width, height);
    u_ = device_->create_target(width / 2, height / 2);
    v_ = device_->create_target(width / 2, height / 2);
  }

  std::string_view name() const override { return "shader"; }

  capture::CapturedFrame convert(const BgraView& picture) override {
    if (picture.data == nullptr || picture.width < width_ || picture.height < height_) {
      throw Error(fmt::format("the picture is {}x{}, not at least {}x{}", picture.width,
                              picture.height, width_, height_));
    }
    // Only the first width columns and height rows go up: an odd last column or row is dropped.
    device_->upload(source_, picture.data, picture.stride);
    const std::array luma{y_};
    device_->draw(luma_, source_, luma);
    // The order matters: u_out is at location 0 and v_out at location 1, and the reads below
    // expect U in the first target and V in the second.
    const std::array chroma{u_, v_};
    device_->draw(chroma_, source_, chroma);

    capture::CapturedFrame frame = empty_i420_frame(width_, height_);
    const I420Planes planes = i420_planes(frame);
    device_->read(y_, planes.y);
    device_->read(u_, planes.u);
    device_->read(v_, planes.v);
    return frame;
  }

 private:
  // Only compilation errors get this context; those from the other device calls pass through as
  // they are.
  platform::gl::ProgramId compile(const std::string& vertex, const std::string& fragment) {
    try {
      return device_->compile(vertex, fragment);
    } catch (const std::exception& e) {
      throw with_context("compiling the colour shader", e);
    }
  }

  // The ids below were all handed out by this device and mean nothing to another.
  std::unique_ptr<platform::gl::Device> device_;
  uint32_t width_;
  uint32_t height_;
  platform::gl::ProgramId luma_{};
  platform::gl::ProgramId chroma_{};
  platform::gl::SourceId source_{};
  platform::gl::TargetId y_{};
  platform::gl::TargetId u_{};
  platform::gl::TargetId v_{};
};

}  // namespace

// Texels arrive as 0 to 1, so the limited-range byte values are divided by 255: white gives 16/255
// + 219/255 = 235/255. Chroma lies at most half of C_SCALE, or 112/255, either side of 0.5.
std::string shader_program(uint32_t height) {
  const bool sd = capture::colour_space_for_height(height) == ColourSpace::bt601;
  const double kr = sd ? 0.299 : 0.2126;
  const double kb = sd ? 0.114 : 0.0722;
  std::string text(kProgram);
  // Plain text replacement is enough because the numbers contain no letters, so a later name can't
  // match inside an earlier result. The fixed format always writes a decimal point, which makes
  // them float literals in GLSL ES.
  replace_all(text, "KR", fmt::format("{:.6f}", kr));
  // Green is what remains, 1 - 0.299 - 0.114 = 0.587 for BT.601. The three weights thus add up to
  // one, and a grey pixel has luma equal to its own value and no colour offset.
  replace_all(text, "KG", fmt::format("{:.6f}", 1.0 - kr - kb));
  replace_all(text, "KB", fmt::format("{:.6f}", kb));
  replace_all(text, "Y_OFFSET", fmt::format("{:.8f}", 16.0 / 255.0));
  replace_all(text, "Y_SCALE", fmt::format("{:.8f}", 219.0 / 255.0));
  replace_all(text, "C_SCALE", fmt::format("{:.8f}", 224.0 / 255.0));
  return text;
}

std::unique_ptr<ColourConverter> make_shader_converter(std::unique_ptr<platform::gl::Device> device,
                                                       uint32_t width, uint32_t height) {
  if (!device) {
    throw Error("no GPU device");
  }
  // Zero needs its own test because it passes as even. Odd sizes are refused since the chroma
  // targets are half the size each way and would lose the last column or row.
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
    throw Error(fmt::format("frames of {}x{} can't be converted", width, height));
  }
  return std::make_unique<ShaderConverter>(std::move(device), width, height);
}

}  // namespace vellora::gpu
