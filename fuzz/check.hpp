#pragma once
// What the fuzz targets share: the input as bytes or text, and a round trip that does not give
// back what was decoded stops the run the way a crash does, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace vellora::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void mismatch(const char* what) {
  std::fprintf(stderr, "round trip mismatch: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds)
    mismatch(what);
}

}  // namespace vellora::fuzz
