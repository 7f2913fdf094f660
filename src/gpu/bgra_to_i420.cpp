#include "gpu/bgra_to_i420.hpp"

#include <immintrin.h>

#include <cstring>

namespace vellora::gpu {
namespace {

// Fixed-point coefficients scaled by 2^15 (the largest, green's luma weight in BT.709, still fits
// a signed 16-bit lane), rounded to nearest. Limited range: luma spans 219 steps from 16, chroma
// 224 steps around 128:
//   Y  = 16  + 219/255 (KR R + KG G + KB B)
//   Cb = 128 + 224/255 (B - Y') / (2 (1 - KB))
//   Cr = 128 + 224/255 (R - Y') / (2 (1 - KR))
constexpr int kShift = 15;

constexpr int16_t fixed(double v) {
  return static_cast<int16_t>(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5));
}

struct Coefficients {
  int16_t yr, yg, yb;
  int16_t ur, ug, ub;
  int16_t vr, vg, vb;
};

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

const Coefficients& coefficients_for(capture::ColourSpace space) {
  return space == capture::ColourSpace::bt601 ? kBt601 : kBt709;
}

constexpr int32_t kLumaBias = (16 << kShift) + (1 << (kShift - 1));
// Chroma comes from the sum of a 2 x 2 block, two more bits of scale.
constexpr int kChromaShift = kShift + 2;
constexpr int32_t kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

// Columns [from, width) of one pair of rows.
void rows_scalar(const Coefficients& c, const uint8_t* r0, const uint8_t* r1, uint32_t from,
                 uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  auto luma = [&](const uint8_t* p) {
    return static_cast<uint8_t>((c.yb * p[0] + c.yg * p[1] + c.yr * p[2] + kLumaBias) >> kShift);
  };
  for (uint32_t x = from; x < width; x += 2) {
    const uint8_t* a = r0 + 4 * x;
    const uint8_t* b = r1 + 4 * x;
    y0[x] = luma(a);
    y0[x + 1] = luma(a + 4);
    y1[x] = luma(b);
    y1[x + 1] = luma(b + 4);
    const int32_t sb = a[0] + a[4] + b[0] + b[4];
    const int32_t sg = a[1] + a[5] + b[1] + b[5];
    const int32_t sr = a[2] + a[6] + b[2] + b[6];
    u[x / 2] =
        static_cast<uint8_t>((c.ub * sb + c.ug * sg + c.ur * sr + kChromaBias) >> kChromaShift);
    v[x / 2] =
        static_cast<uint8_t>((c.vb * sb + c.vg * sg + c.vr * sr + kChromaBias) >> kChromaShift);
  }
}

// 32 columns of two rows per step: every pixel widened to 16 bits and weighted with one
// multiply-add, the 2 x 2 sums formed in the same lanes, results packed back to bytes. Built for
// AVX2 alone (helpers included) and only called where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
uint32_t rows_avx2(const Coefficients& c, const uint8_t* r0, const uint8_t* r1, uint32_t width,
                   uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wy = _mm256_setr_epi16(c.yb, c.yg, c.yr, 0, c.yb, c.yg, c.yr, 0, c.yb, c.yg, c.yr,
                                       0, c.yb, c.yg, c.yr, 0);
  const __m256i wu = _mm256_setr_epi16(c.ub, c.ug, c.ur, 0, c.ub, c.ug, c.ur, 0, c.ub, c.ug, c.ur,
                                       0, c.ub, c.ug, c.ur, 0);
  const __m256i wv = _mm256_setr_epi16(c.vb, c.vg, c.vr, 0, c.vb, c.vg, c.vr, 0, c.vb, c.vg, c.vr,
                                       0, c.vb, c.vg, c.vr, 0);
  const __m256i luma_bias = _mm256_set1_epi32(kLumaBias);
  const __m256i chroma_bias = _mm256_set1_epi32(kChromaBias);
  const __m256i bytes_in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i u_then_v = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);

  // Eight pixels of one row: their luma as eight 32-bit values in order, and the widened pixels.
  auto luma8 = [&](const uint8_t* p, __m256i& lo, __m256i& hi) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    lo = _mm256_unpacklo_epi8(px, zero);  // pixels 0, 1 | 4, 5
    hi = _mm256_unpackhi_epi8(px, zero);  // pixels 2, 3 | 6, 7
    const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(lo, wy), _mm256_madd_epi16(hi, wy));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, luma_bias), kShift);
  };
  // The four U then the four V values of the 2 x 2 blocks of eight columns.
  auto chroma8 = [&](__m256i lo0, __m256i hi0, __m256i lo1, __m256i hi1) {
    const __m256i lo = _mm256_add_epi16(lo0, lo1);
    const __m256i hi = _mm256_add_epi16(hi0, hi1);
    const __m256i us = _mm256_hadd_epi32(_mm256_madd_epi16(lo, wu), _mm256_madd_epi16(hi, wu));
    const __m256i vs = _mm256_hadd_epi32(_mm256_madd_epi16(lo, wv), _mm256_madd_epi16(hi, wv));
    // Per-pixel sums in order; adding neighbours gives [U01 U23 V01 V23 | U45 U67 V45 V67].
    const __m256i blocks = _mm256_hadd_epi32(us, vs);
    const __m256i scaled = _mm256_srai_epi32(_mm256_add_epi32(blocks, chroma_bias), kChromaShift);
    return _mm256_permutevar8x32_epi32(scaled, u_then_v);
  };
  auto pack32 = [&](__m256i a, __m256i b, __m256i c2, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c2, d));
    return _mm256_permutevar8x32_epi32(bytes, bytes_in_order);
  };

  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i lo0[4], hi0[4], lo1[4], hi1[4], l0[4], l1[4], ch[4];
    for (int g = 0; g < 4; ++g) {
      l0[g] = luma8(r0 + 4 * (x + 8 * g), lo0[g], hi0[g]);
      l1[g] = luma8(r1 + 4 * (x + 8 * g), lo1[g], hi1[g]);
      ch[g] = chroma8(lo0[g], hi0[g], lo1[g], hi1[g]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), pack32(l0[0], l0[1], l0[2], l0[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), pack32(l1[0], l1[1], l1[2], l1[3]));
    // Each group holds four U then four V values, so the packs leave sixteen U values in
    // lane 0 and sixteen V values in lane 1, already in order.
    const __m256i uv =
        _mm256_packus_epi16(_mm256_packs_epi32(ch[0], ch[1]), _mm256_packs_epi32(ch[2], ch[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  return x;
}
#pragma GCC pop_options

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void convert(const Coefficients& c, const uint8_t* bgra, uint32_t stride, uint32_t width,
             uint32_t height, I420Planes out, bool vector) {
  const uint32_t half = width / 2;
  for (uint32_t row = 0; row < height; row += 2) {
    const uint8_t* r0 = bgra + static_cast<size_t>(row) * stride;
    const uint8_t* r1 = r0 + stride;
    uint8_t* y0 = out.y + static_cast<size_t>(row) * width;
    uint8_t* y1 = y0 + width;
    uint8_t* u = out.u + static_cast<size_t>(row / 2) * half;
    uint8_t* v = out.v + static_cast<size_t>(row / 2) * half;
    const uint32_t done = vector ? rows_avx2(c, r0, r1, width, y0, y1, u, v) : 0;
    rows_scalar(c, r0, r1, done, width, y0, y1, u, v);
  }
}

}  // namespace

void bgra_to_i420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                  capture::ColourSpace space, I420Planes out) {
  convert(coefficients_for(space), bgra, stride, width, height, out, has_avx2());
}

namespace detail {

void bgra_to_i420_scalar(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         capture::ColourSpace space, I420Planes out) {
  convert(coefficients_for(space), bgra, stride, width, height, out, false);
}

bool vector_path_available() {
  return has_avx2();
}

}  // namespace detail

}  // namespace vellora::gpu
