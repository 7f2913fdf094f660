#pragma once
// Plain byte buffers, the one vocabulary for coded media, protocol messages and file contents.
#include <cstdint>
#include <span>
#include <vector>

namespace vellora {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace vellora
