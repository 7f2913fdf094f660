#include "platform/x11/edid.hpp"

#include <array>
#include <cstring>

namespace vellora::platform::x11 {

std::string edid_product_name(std::span<const uint8_t> edid) {
  static constexpr std::array<uint8_t, 8> kHeader{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (edid.size() < 128 || std::memcmp(edid.data(), kHeader.data(), kHeader.size()) != 0) {
    return {};
  }
  for (size_t at = 54; at + 18 <= 126; at += 18) {
    const uint8_t* d = edid.data() + at;
    if (d[0] != 0 || d[1] != 0 || d[3] != 0xfc) {
      continue;
    }
    std::string name;
    for (size_t i = 5; i < 18 && d[i] != 0x0a; ++i) {
      if (d[i] >= 0x20 && d[i] < 0x7f) {
        name.push_back(static_cast<char>(d[i]));
      } else {
        name += "\xEF\xBF\xBD";
      }
    }
    // Names shorter than the field are padded with spaces after the line feed; some monitors
    // pad without one.
    while (!name.empty() && name.back() == ' ') {
      name.pop_back();
    }
    return name;
  }
  return {};
}

}  // namespace vellora::platform::x11
