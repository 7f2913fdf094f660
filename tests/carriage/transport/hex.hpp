#pragma once
// Wire bytes written as hex in the tests' tables ("0a 04 02 68 69"); anything that is not a hex
// digit only separates.
#include <cctype>
#include <string>
#include <string_view>

#include "carriage/transport/codec.hpp"

namespace vellora::transport::testing {

inline Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace vellora::transport::testing
