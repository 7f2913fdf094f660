#pragma once
// What the encoders do to an access unit beyond finding its NAL units: taking out the parameter
// sets and putting them in front of a picture.
#include <cstdint>
#include <vector>

#include "platform/encoder/nal_units.hpp"

namespace vellora::platform::encoder::annexb {

// The sequence and picture parameter sets of the bytes, each behind a four-byte start code, in
// their order; empty when there are none.
std::vector<uint8_t> parameter_sets(Bytes bytes);

// Puts `sets` in front of the access unit's first NAL unit, or right after its access unit
// delimiter, which must stay first.
void insert_before_picture(std::vector<uint8_t>& access_unit, Bytes sets);

}  // namespace vellora::platform::encoder::annexb
