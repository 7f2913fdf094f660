#pragma once
// Reading a monitor's product name out of its EDID block.
#include <cstdint>
#include <span>
#include <string>

namespace vellora::platform::x11 {

// The text of the monitor-name descriptor of an EDID base block (up to 13 characters, ended by
// a line feed), or empty when there is none or the block is not EDID. Bytes outside printable
// ASCII become U+FFFD.
std::string edid_product_name(std::span<const uint8_t> edid);

}  // namespace vellora::platform::x11
