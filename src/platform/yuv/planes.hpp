#pragma once
// The three planes of an I420 picture held in one buffer: Y, then U and V of half the size
// (rounded up), rows packed.
#include <cstddef>
#include <cstdint>

namespace vellora::platform::yuv {

template <class Byte>
struct Planes {
  Byte* y;
  Byte* u;
  Byte* v;
};

template <class Byte>
Planes<Byte> planes_of(Byte* base, uint32_t width, uint32_t height) {
  const std::size_t luma = std::size_t{width} * height;
  const std::size_t chroma = std::size_t{(width + 1) / 2} * ((height + 1) / 2);
  return {base, base + luma, base + luma + chroma};
}

}  // namespace vellora::platform::yuv
