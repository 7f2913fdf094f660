#pragma once
// The few Annex B operations the encoders need on an access unit: finding NAL units by type,
// taking out the parameter sets and putting them in front of a picture.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellora::platform::encoder::annexb {

using Bytes = std::span<const uint8_t>;

inline constexpr int kIdr = 5;
inline constexpr int kSps = 7;
inline constexpr int kPps = 8;
inline constexpr int kAud = 9;

// True when a NAL unit of this type is in the bytes.
bool has_nal(Bytes bytes, int type);

// The sequence and picture parameter sets of the bytes, each behind a four-byte start code, in
// their order; empty when there are none.
std::vector<uint8_t> parameter_sets(Bytes bytes);

// Puts `sets` in front of the access unit's first NAL unit, or right after its access unit
// delimiter, which must stay first.
void insert_before_picture(std::vector<uint8_t>& access_unit, Bytes sets);

}  // namespace vellora::platform::encoder::annexb
