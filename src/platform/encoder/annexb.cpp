/*
 * Copies the SPS and PPS units out of a run of NAL units, and splices such bytes into an access
 * unit at an offset found by parsing it first.
 */
#include "platform/encoder/annexb.hpp"

namespace vellora::platform::encoder::annexb {

std::vector<uint8_t> parameter_sets(Bytes bytes) {
  std::vector<uint8_t> sets;
  for (const NalUnit& nal : nal_units(bytes)) {
    if (nal.type == kSps || nal.type == kPps) {
      const Bytes unit = nal.in(bytes);
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), unit.begin(), unit.end());
    }
  }
  return sets;
}

void insert_before_picture(std::vector<uint8_t>& access_unit, Bytes sets) {
  const std::vector<NalUnit> units = nal_units(access_unit);
  std::size_t at = 0;
  if (!units.empty()) {
    if (units.front().type != kAud) {
      at = units.front().start;
    } else {
      // A delimiter with nothing behind it has no next unit to go before, so the sets follow its
      // end.
      at = units.size() > 1 ? units[1].start : units.front().end;
    }
  }
  access_unit.insert(access_unit.begin() + static_cast<std::ptrdiff_t>(at), sets.begin(),
                     sets.end());
}

}  // namespace vellora::platform::encoder::annexb
