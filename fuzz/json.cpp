// The strict JSON reader: whatever it accepts, the writer writes back as text that reads to the
// same value, in the written order and in key order.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"
#include "base/json.hpp"
#include "check.hpp"

using namespace vellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::Value value;
  try {
    value = json::parse(fuzz::text(data, size));
  } catch (const json::Error& e) {
    (void)e.text();
    return 0;
  }
  const std::string written = json::write(value);
  const json::Value again = json::parse(written);
  fuzz::require(again == value, "write then parse changes the value");
  fuzz::require(json::write(again) == written, "writing is not stable");
  const json::Value sorted = json::parse(json::write_sorted(value));
  fuzz::require(json::write_sorted(sorted) == json::write_sorted(value),
                "sorted writing is not stable");
  return 0;
}
