#include "platform/protect/stored_token.hpp"

#include <sodium.h>

#include "base/error.hpp"

namespace vellora::protect {

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The bytes of `text`, or nullopt unless all of it is base64.
std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string store_token(const SealBytes& seal, std::string_view token) {
  if (sodium_init() < 0)
    throw Error("couldn't start the cryptography library");
  return std::string(kSealedPrefix) + base64(seal(token));
}

std::string store_token(Protector& protector, std::string_view token) {
  return store_token([&protector](std::string_view plain) { return protector.seal(plain); }, token);
}

OpenedToken open_stored_token(const OpenBytes& open, std::string_view stored) {
  if (!stored.starts_with(kSealedPrefix))
    return {std::string(stored), false};
  if (sodium_init() < 0)
    return {std::nullopt, true};
  const auto sealed = unbase64(stored.substr(kSealedPrefix.size()));
  if (!sealed)
    return {std::nullopt, true};
  return {open(*sealed), true};
}

OpenedToken open_stored_token(Protector& protector, std::string_view stored) {
  return open_stored_token([&protector](std::string_view sealed) { return protector.open(sealed); },
                           stored);
}

}  // namespace vellora::protect
