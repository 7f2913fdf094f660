#pragma once
// The "shader" converter: one pass writes the Y plane into a one-channel target of the frame's
// size, a second pass writes U and V into two targets of half the size, and the three planes
// are read back.
#include <cstdint>
#include <memory>
#include <string>

#include "gpu/converter.hpp"
#include "platform/gl/gl.hpp"

namespace vellora::gpu {

// The shader program for frames `height` lines high, the matrix's constants filled in.
std::string shader_program(uint32_t height);

// Sets the converter up on `device` for frames of width x height (even). Throws vellora::Error.
std::unique_ptr<ColourConverter> make_shader_converter(std::unique_ptr<platform::gl::Device> device,
                                                       uint32_t width, uint32_t height);

}  // namespace vellora::gpu
