// What the updater and the display list read from outside: the update feed's answer, minisign
// public keys and signature files (base64 of the whole file), release versions and a monitor's
// EDID block. The first byte picks the reader, the rest is its input. Base64 reads back what it
// wrote; versions order consistently; a monitor name is short, valid text without control
// characters; a signature file read against the seeds' key never verifies other data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unicode.hpp"
#include "check.hpp"
#include "platform/x11/edid.hpp"
#include "seed_key.hpp"
#include "update/feed.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

using namespace vellora;
using namespace vellora::update;

namespace {

void feed(std::string_view body) {
  auto update = read_feed(body, "1.0.0");
  if (!update)
    return;
  (void)update_info(*update);
  std::string_view offered = update->version;
  if (offered.starts_with('v'))
    offered.remove_prefix(1);
  fuzz::require(parse_version(offered).has_value(), "an offered version does not read");
  try {
    check_signed_release("timestamp:1\tfile:vellora\tversion:" + update->version, *update);
  } catch (const Error&) {
  }
}

void signature(std::string_view input) {
  // The signed data after the first NUL, the signature file before it.
  const std::size_t split = input.find('\0');
  const std::string_view file = input.substr(0, split);
  const std::string_view data =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  static const PublicKey key = fuzz::seed_key().public_key;
  Verifier verifier(key, file);
  verifier.update(data);
  verifier.finish(data);
  // The seeds sign "vellora"; nothing else may pass for it.
  fuzz::require(data == "vellora", "a signature verified data that was never signed");
}

void versions(std::string_view input) {
  const std::size_t split = input.find('\0');
  const auto a = parse_version(input.substr(0, split));
  if (!a)
    return;
  fuzz::require(compare(*a, *a) == std::strong_ordering::equal, "a version differs from itself");
  if (split == std::string_view::npos)
    return;
  const auto b = parse_version(input.substr(split + 1));
  if (!b)
    return;
  const auto ab = compare(*a, *b);
  const auto ba = compare(*b, *a);
  fuzz::require((ab < 0 && ba > 0) || (ab > 0 && ba < 0) || (ab == 0 && ba == 0),
                "two versions order differently each way");
}

void edid(std::span<const std::uint8_t> input) {
  const std::string name = platform::x11::edid_product_name(input);
  fuzz::require(unicode::is_valid_utf8(name), "a monitor name is not UTF-8");
  fuzz::require(unicode::scalar_count(name) <= 13, "a monitor name is longer than its field");
  for (const char c : name)
    fuzz::require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
                  "a monitor name holds a control character");
}

void base64(std::string_view input) {
  fuzz::require(decode_base64(encode_base64(input)) == input, "base64 reads back differently");
  try {
    (void)decode_base64(input);
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view text = fuzz::text(data + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0:
        feed(text);
        break;
      case 1:
        (void)read_public_key(text);
        break;
      case 2:
        signature(text);
        break;
      case 3:
        versions(text);
        break;
      case 4:
        edid(fuzz::bytes(data + 1, size - 1));
        break;
      default:
        base64(text);
        break;
    }
  } catch (const Error&) {
  }
  return 0;
}
