// The media catalog as a viewer reads it from a track: a catalog, then patches, split here at NUL
// bytes (which JSON text never holds). Each catalog read writes back to text that reads to the
// same catalog, and each merge agrees with the plain reading of the merge rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "check.hpp"
#include "media/catalog.hpp"
#include "support/reference_merge_patch.hpp"

using namespace vellora;
using namespace vellora::media;

namespace {

void read_back(const Catalog& catalog) {
  Catalog again;
  try {
    again = Catalog::parse(catalog.to_json());
  } catch (const Error& e) {
    fuzz::mismatch(e.what());
  }
  fuzz::require(again == catalog, "a catalog reads back differently");
  (void)msf_catalog_json(catalog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::text(data, size);
  auto next_part = [&rest] {
    const std::size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
  };
  try {
    json::Value current = json::parse(next_part());
    read_back(Catalog::from_value(current));
    while (!rest.empty()) {
      const json::Value patch = json::parse(next_part());
      check_catalog_size(patch);
      json::Value merged = merge_patch(current, patch);
      fuzz::require(merged == testing::reference_merge_patch(current, patch),
                    "the merge differs from the plain reading");
      current = std::move(merged);
      read_back(Catalog::from_value(current));
    }
  } catch (const Error&) {
  }
  return 0;
}
