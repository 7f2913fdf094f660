// The one Annex B scanner: where each NAL unit starts, where its bytes are and what type it is.
#include "platform/encoder/nal_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora::platform::encoder::annexb {
namespace {

struct Case {
  std::string name;
  std::vector<std::uint8_t> bytes;
  // For each unit: start code offset, its bytes (header first).
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> units;
};

TEST(AnnexB, FindsEachNalUnitBetweenItsStartCodes) {
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"no start code", {0x67, 0x42, 0x00}, {}},
      {"three-byte start codes",
       {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB},
       {{0, {0x67, 0xAA}}, {5, {0x68, 0xBB}}}},
      {"four-byte start codes",
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88},
       {{0, {0x09, 0xF0}}, {6, {0x65, 0x88}}}},
      {"zero bytes before the next start code are not the unit's",
       {0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68},
       {{0, {0x67, 0xAA}}, {6, {0x68}}}},
      {"bytes before the first start code belong to none",
       {0x12, 0x34, 0, 0, 1, 0x65, 0x01},
       {{2, {0x65, 0x01}}}},
      {"a start code at the very end starts nothing",
       {0, 0, 1, 0x41, 0x9A, 0, 0, 1},
       {{0, {0x41, 0x9A}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<NalUnit> units = nal_units(c.bytes);
    ASSERT_EQ(units.size(), c.units.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
      EXPECT_EQ(units[k].start, c.units[k].first);
      const Bytes in = units[k].in(c.bytes);
      EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.end()), c.units[k].second);
      EXPECT_EQ(units[k].type, c.units[k].second.front() & 0x1f);
    }
  }
}

TEST(AnnexB, TellsWhetherAUnitOfATypeIsThere) {
  const std::vector<std::uint8_t> picture = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88};
  EXPECT_TRUE(has_nal(picture, kAud));
  EXPECT_TRUE(has_nal(picture, kIdr));
  EXPECT_FALSE(has_nal(picture, kSps));
  // A type byte that only looks like one inside a unit's payload does not count.
  EXPECT_FALSE(has_nal(std::vector<std::uint8_t>{0, 0, 1, 0x41, 0x67}, kSps));
}

}  // namespace
}  // namespace vellora::platform::encoder::annexb
