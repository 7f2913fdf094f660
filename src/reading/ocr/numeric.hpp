#pragma once
// Number conversions and orderings that stay defined for every input: float to integer
// conversions saturate (NaN gives 0) and floats sort by IEEE total order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vellora::reading {

template <typename Int, typename Float>
Int saturate(Float v) {
  if (std::isnan(v) || v <= Float(0))
    return 0;
  // The largest value is exactly representable as a power of two, so the test is exact.
  constexpr Float limit = Float(2) * Float(Int(1) << (std::numeric_limits<Int>::digits - 1));
  if (v >= limit)
    return std::numeric_limits<Int>::max();
  return Int(v);
}

inline uint32_t saturate_u32(double v) {
  return saturate<uint32_t>(v);
}
inline uint32_t saturate_u32(float v) {
  return saturate<uint32_t>(v);
}
inline uint64_t saturate_u64(double v) {
  return saturate<uint64_t>(v);
}

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline bool total_less(double a, double b) {
  auto key = [](double v) {
    auto bits = std::bit_cast<int64_t>(v);
    return bits ^ int64_t(uint64_t(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

inline void sort_total(std::vector<double>& v) {
  std::stable_sort(v.begin(), v.end(), total_less);
}

// The element at index n / 2 after an ascending total-order sort; `v` must not be empty.
inline double upper_median(std::vector<double> v) {
  sort_total(v);
  return v[v.size() / 2];
}

}  // namespace vellora::reading
