#include "platform/encoder/annexb.hpp"

namespace vellora::platform::encoder::annexb {
namespace {

struct Nal {
  std::size_t start;    // first byte of its start code
  std::size_t payload;  // its header byte
  std::size_t end;      // one past its last byte
  int type;
};

// The NAL units in order. Bytes before the first start code belong to none.
std::vector<Nal> nal_units(Bytes bytes) {
  std::vector<Nal> units;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i + 3 <= n) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      const std::size_t start = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
      if (!units.empty()) {
        units.back().end = start;
      }
      if (i + 3 < n) {
        units.push_back({start, i + 3, n, bytes[i + 3] & 0x1f});
      }
      i += 3;
    } else {
      ++i;
    }
  }
  return units;
}

}  // namespace

bool has_nal(Bytes bytes, int type) {
  for (const Nal& nal : nal_units(bytes)) {
    if (nal.type == type) {
      return true;
    }
  }
  return false;
}

std::vector<uint8_t> parameter_sets(Bytes bytes) {
  std::vector<uint8_t> sets;
  for (const Nal& nal : nal_units(bytes)) {
    if (nal.type == kSps || nal.type == kPps) {
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), bytes.begin() + static_cast<std::ptrdiff_t>(nal.payload),
                  bytes.begin() + static_cast<std::ptrdiff_t>(nal.end));
    }
  }
  return sets;
}

void insert_before_picture(std::vector<uint8_t>& access_unit, Bytes sets) {
  const std::vector<Nal> units = nal_units(access_unit);
  std::size_t at = 0;
  if (!units.empty()) {
    if (units.front().type != kAud) {
      at = units.front().start;
    } else {
      at = units.size() > 1 ? units[1].start : units.front().end;
    }
  }
  access_unit.insert(access_unit.begin() + static_cast<std::ptrdiff_t>(at), sets.begin(),
                     sets.end());
}

}  // namespace vellora::platform::encoder::annexb
