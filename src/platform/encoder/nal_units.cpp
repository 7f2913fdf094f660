/*
 * Scans for the bytes 0 0 1; each start code found closes the unit before it and opens the next,
 * which runs to the end of the bytes until another start code shortens it.
 */
#include "platform/encoder/nal_units.hpp"

namespace vellora::platform::encoder::annexb {

std::vector<NalUnit> nal_units(Bytes bytes) {
  std::vector<NalUnit> units;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i + 3 <= n) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
      ++i;
      continue;
    }
    // With 0 0 0 1 at offset 10, i stops at 11: start is 10, payload 14.
    const std::size_t start = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
    if (!units.empty()) {
      std::size_t end = i;
      while (end > units.back().payload && bytes[end - 1] == 0)
        --end;
      units.back().end = end;
    }
    if (i + 3 < n)
      units.push_back({start, i + 3, n, bytes[i + 3] & 0x1f});
    i += 3;
  }
  return units;
}

bool has_nal(Bytes bytes, int type) {
  for (const NalUnit& nal : nal_units(bytes)) {
    if (nal.type == type)
      return true;
  }
  return false;
}

}  // namespace vellora::platform::encoder::annexb
