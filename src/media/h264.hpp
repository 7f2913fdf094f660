#pragma once
// What a catalog needs from an H.264 stream: the codec string and the coded picture size, read
// from the first sequence parameter set of an Annex B access unit.
#include <cstdint>
#include <string>

#include "carriage/transport/codec.hpp"

namespace vellora::media {

struct SpsInfo {
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;
  std::uint32_t width = 0;   // after cropping
  std::uint32_t height = 0;  // after cropping
  // "avc3." and the three bytes in lower-case hex, e.g. "avc3.42c01f".
  std::string codec() const;
};

// Fails with "no sequence parameter set" or a description of what is malformed.
SpsInfo parse_first_sps(transport::ByteView annexb);

// True when the access unit holds an IDR slice (NAL type 5).
bool has_idr(transport::ByteView annexb);

}  // namespace vellora::media
