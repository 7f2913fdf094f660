#include "platform/yuv/area_scale.hpp"

namespace vellora::platform::yuv {
namespace {

// Of a block's three samples a, b, c weighed 2:1 from each side, over the 9 parts of the two
// directions together: (2a + b) and (b + 2c), rounded to nearest. 7282 / 2^16 is 1/9 closely
// enough that no sum up to 9 x 255 rounds another way (a ninth never ends within 0.05 of .5).
inline uint8_t ninth(uint32_t v) {
  return static_cast<uint8_t>((v * 7282 + 32768) >> 16);
}

}  // namespace

// Compiled for AVX2 as well, chosen when the processor has it: the loops vectorise.
[[gnu::target_clones("avx2", "default")]] void area_3_to_2_rows(const uint8_t* r0,
                                                                const uint8_t* r1,
                                                                const uint8_t* r2, uint32_t width,
                                                                uint8_t* d0, uint8_t* d1) {
  for (uint32_t k = 0, x = 0; x + 2 < width; ++k, x += 3) {
    const uint32_t top0 = 2u * r0[x] + r1[x];
    const uint32_t top1 = 2u * r0[x + 1] + r1[x + 1];
    const uint32_t top2 = 2u * r0[x + 2] + r1[x + 2];
    const uint32_t bottom0 = r1[x] + 2u * r2[x];
    const uint32_t bottom1 = r1[x + 1] + 2u * r2[x + 1];
    const uint32_t bottom2 = r1[x + 2] + 2u * r2[x + 2];
    d0[2 * k] = ninth(2 * top0 + top1);
    d0[2 * k + 1] = ninth(top1 + 2 * top2);
    d1[2 * k] = ninth(2 * bottom0 + bottom1);
    d1[2 * k + 1] = ninth(bottom1 + 2 * bottom2);
  }
}

}  // namespace vellora::platform::yuv
