#pragma once
// The colour description a viewer's decoder reads from the first sequence parameter set of an
// Annex B access unit (its VUI): primaries, transfer, matrix and range.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/encoder/nal_units.hpp"

namespace vellora::testing {

struct SpsColour {
  bool full_range = false;
  uint32_t primaries = 0;
  uint32_t transfer = 0;
  uint32_t matrix = 0;
};

namespace sps_detail {

class Bits {
 public:
  explicit Bits(std::vector<uint8_t> rbsp) : data_(std::move(rbsp)) {}
  uint32_t bit() {
    if (pos_ >= data_.size() * 8) {
      throw std::runtime_error("sequence parameter set ended early");
    }
    const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      v = (v << 1) | bit();
    }
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      ++zeros;
    }
    return zeros == 0 ? 0 : (1u << zeros) - 1 + bits(zeros);
  }

 private:
  std::vector<uint8_t> data_;
  std::size_t pos_ = 0;
};

// The first SPS's bytes after its header, emulation prevention removed.
inline std::vector<uint8_t> first_sps(const std::vector<uint8_t>& au) {
  for (const platform::encoder::annexb::NalUnit& nal : platform::encoder::annexb::nal_units(au)) {
    if (nal.type != platform::encoder::annexb::kSps)
      continue;
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (const uint8_t byte : nal.in(au).subspan(1)) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      rbsp.push_back(byte);
    }
    return rbsp;
  }
  throw std::runtime_error("no sequence parameter set");
}

}  // namespace sps_detail

// None when the SPS carries no colour description. Throws on a profile with scaling matrices,
// which no encoder here writes.
inline std::optional<SpsColour> sps_colour(const std::vector<uint8_t>& access_unit) {
  sps_detail::Bits b(sps_detail::first_sps(access_unit));
  const uint32_t profile = b.bits(8);
  b.bits(16);  // constraint flags, level
  b.ue();      // id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
      profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
      profile == 139 || profile == 134 || profile == 135) {
    if (b.ue() == 3) {
      b.bit();
    }
    b.ue();
    b.ue();
    b.bit();
    if (b.bit() != 0) {
      throw std::runtime_error("scaling matrices");
    }
  }
  b.ue();  // log2_max_frame_num_minus4
  const uint32_t poc_type = b.ue();
  if (poc_type == 0) {
    b.ue();
  } else if (poc_type == 1) {
    b.bit();
    b.ue();  // offsets are signed but read alike
    b.ue();
    const uint32_t cycle = b.ue();
    for (uint32_t i = 0; i < cycle; ++i) {
      b.ue();
    }
  }
  b.ue();  // max_num_ref_frames
  b.bit();
  b.ue();  // width in macroblocks
  b.ue();  // height in map units
  if (b.bit() == 0) {
    b.bit();
  }
  b.bit();  // direct_8x8_inference
  if (b.bit() != 0) {
    b.ue();
    b.ue();
    b.ue();
    b.ue();
  }
  if (b.bit() == 0) {
    return std::nullopt;  // no VUI
  }
  if (b.bit() != 0 && b.bits(8) == 255) {
    b.bits(32);  // sample aspect ratio
  }
  if (b.bit() != 0) {
    b.bit();  // overscan
  }
  if (b.bit() == 0) {
    return std::nullopt;  // no video signal type
  }
  b.bits(3);  // video format
  SpsColour colour;
  colour.full_range = b.bit() != 0;
  if (b.bit() == 0) {
    return std::nullopt;
  }
  colour.primaries = b.bits(8);
  colour.transfer = b.bits(8);
  colour.matrix = b.bits(8);
  return colour;
}

}  // namespace vellora::testing
