#pragma once
// Finding the NAL units of an H.264 Annex B byte stream: the one scanner the encoders, the
// container and the tests share.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellora::platform::encoder::annexb {

using Bytes = std::span<const std::uint8_t>;

inline constexpr int kIdr = 5;
inline constexpr int kSps = 7;
inline constexpr int kPps = 8;
inline constexpr int kAud = 9;

// Where one NAL unit stands in the bytes it was found in.
struct NalUnit {
  std::size_t start;    // first byte of its start code (three or four bytes)
  std::size_t payload;  // its header byte
  std::size_t end;      // one past its last byte; zero bytes before the next start code are not
                        // part of it (a NAL unit never ends in a zero byte)
  int type;

  Bytes in(Bytes bytes) const { return bytes.subspan(payload, end - payload); }
};

// The NAL units in order. Bytes before the first start code belong to none, and a start code
// with nothing after it starts none.
std::vector<NalUnit> nal_units(Bytes bytes);

// True when a NAL unit of this type is in the bytes.
bool has_nal(Bytes bytes, int type);

}  // namespace vellora::platform::encoder::annexb
