#include "gpu/bgra_to_i420.hpp"

#include <cstring>

namespace vellora::gpu {
namespace {

// Fixed-point coefficients scaled by 2^16, rounded to nearest. Limited range: luma spans 219
// steps from 16, chroma 224 steps around 128.
//   Y  = 16  + 219/255 * (KR R + KG G + KB B)
//   Cb = 128 + 224/255 * (B - Y') / (2 (1 - KB))
//   Cr = 128 + 224/255 * (R - Y') / (2 (1 - KR))
struct Coefficients {
  int32_t yr, yg, yb;
  int32_t ur, ug, ub;
  int32_t vr, vg, vb;
};

constexpr int32_t fixed(double v) {
  return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
}

constexpr Coefficients coefficients(double kr, double kb) {
  const double kg = 1.0 - kr - kb;
  const double ys = 219.0 / 255.0;
  const double cs = 224.0 / 255.0;
  const double cb = cs / (2.0 * (1.0 - kb));
  const double cr = cs / (2.0 * (1.0 - kr));
  return Coefficients{
      fixed(ys * kr),         fixed(ys * kg),  fixed(ys * kb),
      fixed(-kr * cb),        fixed(-kg * cb), fixed((1.0 - kb) * cb),
      fixed((1.0 - kr) * cr), fixed(-kg * cr), fixed(-kb * cr),
  };
}

constexpr Coefficients kBt601 = coefficients(0.299, 0.114);
constexpr Coefficients kBt709 = coefficients(0.2126, 0.0722);

constexpr int32_t kLumaBias = (16 << 16) + (1 << 15);
// Chroma is computed from the sum of four pixels, so its scale is 2^18.
constexpr int32_t kChromaBias = (128 << 18) + (1 << 17);

// Kept free of branches and of anything that stops the loops from vectorising; built for AVX2
// as well, picked at run time.
template <const Coefficients& C>
__attribute__((target_clones("avx2", "default"))) void convert_rows(
    const uint8_t* __restrict row0, const uint8_t* __restrict row1, uint32_t width,
    uint8_t* __restrict y0, uint8_t* __restrict y1, uint8_t* __restrict u, uint8_t* __restrict v) {
  const auto* p0 = reinterpret_cast<const uint32_t*>(row0);
  const auto* p1 = reinterpret_cast<const uint32_t*>(row1);
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t a = p0[x];
    const uint32_t b = p1[x];
    const int32_t ab = static_cast<int32_t>(a & 0xff);
    const int32_t ag = static_cast<int32_t>((a >> 8) & 0xff);
    const int32_t ar = static_cast<int32_t>((a >> 16) & 0xff);
    const int32_t bb = static_cast<int32_t>(b & 0xff);
    const int32_t bg = static_cast<int32_t>((b >> 8) & 0xff);
    const int32_t br = static_cast<int32_t>((b >> 16) & 0xff);
    y0[x] = static_cast<uint8_t>((C.yr * ar + C.yg * ag + C.yb * ab + kLumaBias) >> 16);
    y1[x] = static_cast<uint8_t>((C.yr * br + C.yg * bg + C.yb * bb + kLumaBias) >> 16);
  }
  const uint32_t half = width / 2;
  for (uint32_t x = 0; x < half; ++x) {
    const uint32_t a = p0[2 * x];
    const uint32_t b = p0[2 * x + 1];
    const uint32_t c = p1[2 * x];
    const uint32_t d = p1[2 * x + 1];
    const int32_t sb = static_cast<int32_t>((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff));
    const int32_t sg = static_cast<int32_t>(((a >> 8) & 0xff) + ((b >> 8) & 0xff) +
                                            ((c >> 8) & 0xff) + ((d >> 8) & 0xff));
    const int32_t sr = static_cast<int32_t>(((a >> 16) & 0xff) + ((b >> 16) & 0xff) +
                                            ((c >> 16) & 0xff) + ((d >> 16) & 0xff));
    u[x] = static_cast<uint8_t>((C.ur * sr + C.ug * sg + C.ub * sb + kChromaBias) >> 18);
    v[x] = static_cast<uint8_t>((C.vr * sr + C.vg * sg + C.vb * sb + kChromaBias) >> 18);
  }
}

template <const Coefficients& C>
void convert(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
             I420Planes out) {
  const uint32_t half = width / 2;
  for (uint32_t row = 0; row < height; row += 2) {
    const uint8_t* r0 = bgra + static_cast<size_t>(row) * stride;
    convert_rows<C>(r0, r0 + stride, width, out.y + static_cast<size_t>(row) * width,
                    out.y + static_cast<size_t>(row + 1) * width,
                    out.u + static_cast<size_t>(row / 2) * half,
                    out.v + static_cast<size_t>(row / 2) * half);
  }
}

}  // namespace

void bgra_to_i420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                  capture::ColourSpace space, I420Planes out) {
  if (space == capture::ColourSpace::bt601) {
    convert<kBt601>(bgra, stride, width, height, out);
  } else {
    convert<kBt709>(bgra, stride, width, height, out);
  }
}

}  // namespace vellora::gpu
