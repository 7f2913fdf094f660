#include "platform/x11/edid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellora::platform::x11 {
namespace {

std::vector<uint8_t> edid_with(size_t slot, uint8_t tag, const std::string& text) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  std::copy(std::begin(header), std::end(header), e.begin());
  uint8_t* d = e.data() + 54 + 18 * slot;
  d[0] = d[1] = d[2] = 0;
  d[3] = tag;
  for (size_t i = 0; i < 13; ++i) {
    d[5 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : (i == text.size() ? 0x0a : 0x20);
  }
  return e;
}

TEST(Edid, ReadsTheMonitorNameDescriptor) {
  struct Case {
    std::vector<uint8_t> edid;
    std::string name;
  };
  std::vector<Case> cases{
      {edid_with(1, 0xfc, "DELL U2720Q"), "DELL U2720Q"},
      {edid_with(3, 0xfc, "ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},  // full field, no line feed
      {edid_with(0, 0xff, "SERIAL123"), ""},                   // serial number, not a name
      {edid_with(2, 0xfc, "Caf\xe9"), "Caf\xEF\xBF\xBD"},      // not ASCII
      {std::vector<uint8_t>(128, 0), ""},                      // no EDID header
      {std::vector<uint8_t>(20, 0), ""},
  };
  cases[2].edid[54 + 18 * 1 + 3] = 0xfe;  // another text descriptor elsewhere is not the name
  for (const Case& c : cases) {
    EXPECT_EQ(edid_product_name(c.edid), c.name);
  }
}

}  // namespace
}  // namespace vellora::platform::x11
