#include "gpu/bgra_to_i420.hpp"

#include <immintrin.h>

#include <cstring>

namespace vellora::gpu {

capture::CapturedFrame empty_i420_frame(uint32_t width, uint32_t height) {
  capture::CapturedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.colour_space = capture::colour_space_for_height(height);
  const size_t luma = static_cast<size_t>(width) * height;
  frame.pixels.assign(luma + luma / 2, 0);
  return frame;
}

I420Planes i420_planes(capture::CapturedFrame& frame) {
  const size_t luma = static_cast<size_t>(frame.width) * frame.height;
  uint8_t* y = frame.pixels.data();
  return I420Planes{y, y + luma, y + luma + luma / 4};
}
namespace {

// Fixed-point coefficients, rounded to nearest. Limited range: luma spans 219 steps from 16,
// chroma 224 steps around 128:
//   Y  = 16  + 219/255 (KR R + KG G + KB B)
//   Cb = 128 + 224/255 (B - Y') / (2 (1 - KB))
//   Cr = 128 + 224/255 (R - Y') / (2 (1 - KR))
// Chroma weights are scaled by 2^15 (they fit signed 16-bit lanes). Luma weights are scaled by
// 2^13 so that each splits into a high part below 128 and a low part below 64, which the vector
// path multiplies with bytes directly; the error stays far below half a step.
constexpr int kShift = 15;
constexpr int kLumaShift = 13;

constexpr int16_t fixed(double v, int shift = kShift) {
  return static_cast<int16_t>(v * (1 << shift) + (v < 0 ? -0.5 : 0.5));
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
      fixed(ys * kr, kLumaShift),
      fixed(ys * kg, kLumaShift),
      fixed(ys * kb, kLumaShift),
      fixed(-kr * cb),
      fixed(-kg * cb),
      fixed((1.0 - kb) * cb),
      fixed((1.0 - kr) * cr),
      fixed(-kg * cr),
      fixed(-kb * cr),
  };
}

constexpr Coefficients kBt601 = coefficients(0.299, 0.114);
constexpr Coefficients kBt709 = coefficients(0.2126, 0.0722);

// The vector path's byte multiply-adds need every luma weight split as 64 hi + lo with
// hi < 128 and lo < 64, and the two weights of a pixel's blue and green summed below 2^15 / 255.
constexpr bool splits(const Coefficients& c) {
  return c.yr >= 0 && c.yg >= 0 && c.yb >= 0 && (c.yr >> 6) < 128 && (c.yg >> 6) < 128 &&
         ((c.yb >> 6) + (c.yg >> 6)) * 255 < 32768 && ((c.yb & 63) + (c.yg & 63)) * 255 < 32768;
}
static_assert(splits(kBt601) && splits(kBt709));

const Coefficients& coefficients_for(ColourSpace space) {
  return space == ColourSpace::bt601 ? kBt601 : kBt709;
}

constexpr int32_t kLumaBias = (16 << kLumaShift) + (1 << (kLumaShift - 1));
// Chroma comes from the sum of a 2 x 2 block, two more bits of scale.
constexpr int kChromaShift = kShift + 2;
constexpr int32_t kChromaBias = (128 << kChromaShift) + (1 << (kChromaShift - 1));

// Columns [from, width) of one pair of rows.
void rows_scalar(const Coefficients& c, const uint8_t* r0, const uint8_t* r1, uint32_t from,
                 uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  auto luma = [&](const uint8_t* p) {
    return static_cast<uint8_t>((c.yb * p[0] + c.yg * p[1] + c.yr * p[2] + kLumaBias) >>
                                kLumaShift);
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

// 32 columns of two rows per step. Luma: each weight w = 64 hi + lo is applied to the bytes
// with two byte multiply-adds, whose word results are joined into one 32-bit sum per pixel.
// Chroma: the bytes are regrouped by channel so that one multiply-add with ones sums horizontal
// neighbours, the two rows are added, and the block sums get their 16-bit weights. Built for
// AVX2 alone (helpers included) and only called where the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
uint32_t rows_avx2(const Coefficients& c, const uint8_t* r0, const uint8_t* r1, uint32_t width,
                   uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  auto hi = [](int16_t w) { return static_cast<char>(w >> 6); };
  auto lo = [](int16_t w) { return static_cast<char>(w & 63); };
  const __m256i y_hi = _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint8_t>(hi(c.yb)) | static_cast<uint8_t>(hi(c.yg)) << 8 |
                           static_cast<uint32_t>(static_cast<uint8_t>(hi(c.yr))) << 16));
  const __m256i y_lo = _mm256_set1_epi32(
      static_cast<int32_t>(static_cast<uint8_t>(lo(c.yb)) | static_cast<uint8_t>(lo(c.yg)) << 8 |
                           static_cast<uint32_t>(static_cast<uint8_t>(lo(c.yr))) << 16));
  const __m256i join = _mm256_set1_epi32(64 | (64 << 16));
  const __m256i ones16 = _mm256_set1_epi16(1);
  const __m256i ones8 = _mm256_set1_epi8(1);
  // B0 B1 G0 G1 R0 R1 A0 A1 for each pair of pixels.
  const __m256i by_channel = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i wu = _mm256_setr_epi16(c.ub, c.ug, c.ur, 0, c.ub, c.ug, c.ur, 0, c.ub, c.ug, c.ur,
                                       0, c.ub, c.ug, c.ur, 0);
  const __m256i wv = _mm256_setr_epi16(c.vb, c.vg, c.vr, 0, c.vb, c.vg, c.vr, 0, c.vb, c.vg, c.vr,
                                       0, c.vb, c.vg, c.vr, 0);
  const __m256i luma_bias = _mm256_set1_epi32(kLumaBias);
  const __m256i chroma_bias = _mm256_set1_epi32(kChromaBias);
  const __m256i bytes_in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i u_then_v = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);

  // The luma of eight pixels as eight 32-bit values in order.
  auto luma8 = [&](__m256i px) {
    const __m256i high = _mm256_madd_epi16(_mm256_maddubs_epi16(px, y_hi), join);
    const __m256i low = _mm256_madd_epi16(_mm256_maddubs_epi16(px, y_lo), ones16);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(high, low), luma_bias);
    return _mm256_srai_epi32(sum, kLumaShift);
  };
  // The four U then the four V values of the 2 x 2 blocks of eight columns.
  auto chroma8 = [&](__m256i a, __m256i b) {
    // Words B G R A of each block: horizontal pairs summed, then the two rows.
    const __m256i blocks =
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, by_channel), ones8),
                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, by_channel), ones8));
    // [U0 U1 V0 V1 | U2 U3 V2 V3]
    const __m256i sums =
        _mm256_hadd_epi32(_mm256_madd_epi16(blocks, wu), _mm256_madd_epi16(blocks, wv));
    const __m256i scaled = _mm256_srai_epi32(_mm256_add_epi32(sums, chroma_bias), kChromaShift);
    return _mm256_permutevar8x32_epi32(scaled, u_then_v);
  };
  auto pack32 = [&](__m256i a, __m256i b, __m256i c2, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c2, d));
    return _mm256_permutevar8x32_epi32(bytes, bytes_in_order);
  };

  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i l0[4], l1[4], ch[4];
    for (int g = 0; g < 4; ++g) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 4 * (x + 8 * g)));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 4 * (x + 8 * g)));
      l0[g] = luma8(a);
      l1[g] = luma8(b);
      ch[g] = chroma8(a, b);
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
                  ColourSpace space, I420Planes out) {
  convert(coefficients_for(space), bgra, stride, width, height, out, has_avx2());
}

void bgra_rows_to_i420(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t top,
                       uint32_t bottom, ColourSpace space, I420Planes out) {
  const size_t half = width / 2;
  const I420Planes rows{out.y + static_cast<size_t>(top) * width,
                        out.u + static_cast<size_t>(top / 2) * half,
                        out.v + static_cast<size_t>(top / 2) * half};
  convert(coefficients_for(space), bgra + static_cast<size_t>(top) * stride, stride, width,
          bottom - top, rows, has_avx2());
}

namespace detail {

void bgra_to_i420_scalar(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height,
                         ColourSpace space, I420Planes out) {
  convert(coefficients_for(space), bgra, stride, width, height, out, false);
}

bool vector_path_available() {
  return has_avx2();
}

}  // namespace detail

}  // namespace vellora::gpu
