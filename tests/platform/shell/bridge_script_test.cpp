/*
 * Checks what passes between the program and a page's script: text quoted as JSON strings, the
 * script that carries a window's label, and bytes decoded from Base64.
 */
#include "platform/shell/bridge_script.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vellora::platform::shell {
namespace {

TEST(BridgeScript, TextsBecomeSafeJsonStrings) {
  // Escaping "<" keeps a text from closing the script element around it. A stray 0xFF becomes
  // U+FFFD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"main", R"("main")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\ttab", R"("line\nbreak\ttab")"},
      {"</script>", R"("\u003c/script>")"},
      {"\x01", R"("\u0001")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(json_quote(text), want) << text;
}

TEST(BridgeScript, CarriesTheLabelAsData) {
  const auto script = bridge_script("overlay-\"); alert(1); (\"");
  // The label's quotes stay escaped, so alert(1) remains part of the string and doesn't run.
  EXPECT_NE(script.find(R"(const label = "overlay-\"); alert(1); (\"";)"), std::string::npos);
  EXPECT_NE(script.find("__VELLORA_SHELL__"), std::string::npos);
}

TEST(BridgeScript, BytePayloadsComeAsStrictBase64) {
  using Bytes = std::vector<std::uint8_t>;
  // Empty text is valid and gives zero bytes, unlike nullopt for refused input. Eight characters
  // with two pads give 6 - 2 = 4 bytes.
  const std::pair<std::string_view, std::optional<Bytes>> cases[] = {
      {"", Bytes{}},
      {"/9j/4A==", Bytes{0xFF, 0xD8, 0xFF, 0xE0}},
      {"AAEC", Bytes{0, 1, 2}},
      {"/9j/4A", std::nullopt},    // no padding
      {"/9j/4A*=", std::nullopt},  // not Base64 throughout
      {"_-j_4A==", std::nullopt},  // the URL alphabet
      {"{}", std::nullopt},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(page_bytes(text), want) << text;
}

}  // namespace
}  // namespace vellora::platform::shell
