/*
 * Finds the first sequence parameter set in an Annex B stream and reads just enough of it to give
 * the profile bytes and the picture size after cropping. parse_first_sps takes the three profile
 * bytes straight from the NAL unit, strips the escape bytes from the rest with unescape and walks
 * the fields with BitReader. The fields have no fixed positions, so each must be read in order
 * even when its value is thrown away. Data that ends early or is out of range throws, so a caller
 * does not get a half-filled SpsInfo.
 */
#include "media/h264.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/error.hpp"
#include "platform/encoder/nal_units.hpp"

namespace vellora::media {
namespace {

// Reads bits of an RBSP (emulation prevention bytes removed first).
class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::uint32_t bit() {
    if (pos_ >= data_.size() * 8)
      throw Error("sequence parameter set ended early");
    const std::uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | bit();
    return v;
  }
  // Counts the zeros before the first 1 bit, then reads that many bits more. For 00101, zeros is 2
  // and the last two bits give 1, so the result is 3 + 1 = 4. With at most 31 zeros the largest
  // result is 2^32 - 2, which still fits.
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (++zeros > 31)
        throw Error("malformed exp-Golomb value in the sequence parameter set");
    }
    if (zeros == 0)
      return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
  }
  // Unsigned codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2, and 0 stays 0.
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
};

std::vector<std::uint8_t> unescape(transport::ByteView nal) {
  std::vector<std::uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t b : nal) {
    // A 3 after two zeros is dropped: 00 00 03 01 becomes 00 00 01. The count restarts there, so
    // the zeros after a dropped byte are counted afresh.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Reads a list only to move the reader past it. Once next becomes 0 the list codes no more deltas,
// and the remaining rounds must read nothing or the later fields would be misread.
void skip_scaling_list(BitReader& r, int size) {
  std::int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // Any other delta is out of the coded range, and a large one would overflow the sum.
      const std::int32_t delta_scale = r.se();
      if (delta_scale < -128 || delta_scale > 127)
        throw Error("malformed scaling list in the sequence parameter set");
      // Adding 256 keeps the sum from going negative before the remainder: 8 - 10 + 256 gives 254.
      // A first delta of -8 gives 0 and ends the list.
      next = (last + delta_scale + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

}  // namespace

std::string SpsInfo::codec() const {
  return fmt::format("avc3.{:02x}{:02x}{:02x}", profile_idc, constraint_flags, level_idc);
}

SpsInfo parse_first_sps(transport::ByteView stream) {
  for (const platform::encoder::annexb::NalUnit& unit :
       platform::encoder::annexb::nal_units(stream)) {
    const transport::ByteView nal = unit.in(stream);
    if (nal.empty() || unit.type != platform::encoder::annexb::kSps)
      continue;
    // One header byte and the three profile bytes must be there before they are indexed; bit
    // parsing starts after them.
    if (nal.size() < 4)
      throw Error("sequence parameter set too short");
    SpsInfo info;
    info.profile_idc = nal[1];
    info.constraint_flags = nal[2];
    info.level_idc = nal[3];
    BitReader r(unescape(nal.subspan(4)));
    r.ue();  // seq_parameter_set_id
    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    const std::uint8_t p = info.profile_idc;
    // Only these profiles code the chroma format and scaling lists; for the others
    // chroma_format_idc stays 1, which is 4:2:0.
    if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 ||
        p == 128 || p == 138 || p == 139 || p == 134 || p == 135) {
      chroma_format_idc = r.ue();
      if (chroma_format_idc == 3)
        separate_colour_plane = r.bit() != 0;
      r.ue();   // bit_depth_luma_minus8
      r.ue();   // bit_depth_chroma_minus8
      r.bit();  // qpprime_y_zero_transform_bypass_flag
      if (r.bit()) {
        const int lists = chroma_format_idc != 3 ? 8 : 12;
        for (int i = 0; i < lists; ++i) {
          // Each list has its own presence bit. The first six are 4x4 lists with 16 entries, the
          // rest 8x8 with 64.
          if (r.bit())
            skip_scaling_list(r, i < 6 ? 16 : 64);
        }
      }
    }
    r.ue();  // log2_max_frame_num_minus4
    const std::uint32_t poc_type = r.ue();
    if (poc_type == 0) {
      r.ue();
    } else if (poc_type == 1) {
      r.bit();
      r.se();
      r.se();
      const std::uint32_t cycle = r.ue();
      if (cycle > 255)
        throw Error("malformed sequence parameter set");
      for (std::uint32_t i = 0; i < cycle; ++i)
        r.se();
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    // Widened to 64 bits so that the products below cannot wrap before the size check sees them.
    const std::uint64_t mbs_w = std::uint64_t{r.ue()} + 1;
    const std::uint64_t map_units_h = std::uint64_t{r.ue()} + 1;
    const bool frame_mbs_only = r.bit() != 0;
    if (!frame_mbs_only)
      r.bit();  // mb_adaptive_frame_field_flag
    r.bit();    // direct_8x8_inference_flag
    std::uint64_t crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
    if (r.bit()) {
      crop_l = r.ue();
      crop_r = r.ue();
      crop_t = r.ue();
      crop_b = r.ue();
    }
    const std::uint64_t width = mbs_w * 16;
    // Without frame_mbs_only a map unit spans two macroblock rows, so the height doubles, and so
    // does the vertical crop unit below.
    const std::uint64_t height = map_units_h * 16 * (frame_mbs_only ? 1 : 2);
    std::uint64_t crop_x = 1, crop_y = frame_mbs_only ? 1 : 2;
    if (!separate_colour_plane && chroma_format_idc != 0) {
      const std::uint64_t sub_w = chroma_format_idc == 3 ? 1 : 2;
      const std::uint64_t sub_h = chroma_format_idc == 1 ? 2 : 1;
      crop_x = sub_w;
      crop_y = sub_h * (frame_mbs_only ? 1 : 2);
    }
    // Crop offsets count chroma-sized steps, not pixels. For 1080p in 4:2:0 with frame macroblocks
    // only, 68 map units give 1088 rows, and a crop_b of 4 times a crop_y of 2 cuts 8, leaving
    // 1080.
    const std::uint64_t cut_w = (crop_l + crop_r) * crop_x;
    const std::uint64_t cut_h = (crop_t + crop_b) * crop_y;
    // Refusing a cut as large as the picture keeps the subtractions below from wrapping and both
    // sides at least 1.
    if (cut_w >= width || cut_h >= height || width > 65536 || height > 65536) {
      throw Error("the sequence parameter set gives an impossible picture size");
    }
    info.width = static_cast<std::uint32_t>(width - cut_w);
    info.height = static_cast<std::uint32_t>(height - cut_h);
    return info;
  }
  throw Error("no sequence parameter set");
}

bool has_idr(transport::ByteView stream) {
  return platform::encoder::annexb::has_nal(stream, platform::encoder::annexb::kIdr);
}

}  // namespace vellora::media
