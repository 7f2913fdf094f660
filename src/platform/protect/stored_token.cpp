/*
 * Turns tokens into prefixed text for storage and back again. store_token puts the purpose's name
 * before the token, seals both and encodes the result; open_stored_token picks a path by prefix,
 * undoes those steps and compares the name last. The sealing itself comes in as a function, and
 * the Protector overloads just wrap the object's methods in one.
 */
#include "platform/protect/stored_token.hpp"

#include <sodium.h>

#include "base/error.hpp"

namespace vellora::platform::protect {

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which is cut off here: 3 bytes need 5 characters,
  // of which 4 stay.
  out.resize(out.size() - 1);
  return out;
}

// The bytes of `text`, or nullopt unless all of it is base64.
std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so it takes the comparison with the end of the text to catch trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The sealed bytes hold the purpose's name, a NUL, then the token; being sealed, the name cannot
// be changed without the box failing to open.
std::string bound(Purpose purpose, std::string_view token) {
  std::string plain(purpose.name);
  // The NUL closes the name, so a purpose called "host" would not match bytes sealed for "host
  // token".
  plain += '\0';
  plain += token;
  return plain;
}

}  // namespace

std::string store_token(const SealBytes& seal, Purpose purpose, std::string_view token) {
  if (sodium_init() < 0)
    throw Error("couldn't start the cryptography library");
  std::string plain = bound(purpose, token);
  std::string stored = std::string(kSealedPrefix) + base64(seal(plain));
  sodium_memzero(plain.data(), plain.size());
  return stored;
}

std::string store_token(Protector& protector, Purpose purpose, std::string_view token) {
  return store_token([&protector](std::string_view plain) { return protector.seal(plain); },
                     purpose, token);
}

OpenedToken open_stored_token(const OpenBytes& open, Purpose purpose, std::string_view stored) {
  const bool bound_form = stored.starts_with(kSealedPrefix);
  if (!bound_form && !stored.starts_with(kUnboundPrefix))
    return {std::string(stored), false};
  // Refused before anything is opened: the older form names no purpose, so nothing in it could
  // show what it was sealed for.
  if (!bound_form && !purpose.reads_unbound)
    return {std::nullopt, true};
  if (sodium_init() < 0)
    return {std::nullopt, true};
  const auto sealed = unbase64(stored.substr((bound_form ? kSealedPrefix : kUnboundPrefix).size()));
  if (!sealed)
    return {std::nullopt, true};
  std::optional<std::string> plain = open(*sealed);
  // The older form holds the bare token, so its opened bytes are the result as they are.
  if (!plain || !bound_form)
    return {std::move(plain), true};
  // An empty token leaves just the name and its NUL: 11 bytes for "host token", whose token then
  // starts at index 11.
  const std::string expected = bound(purpose, "");
  if (!std::string_view(*plain).starts_with(expected)) {
    sodium_memzero(plain->data(), plain->size());
    return {std::nullopt, true};
  }
  std::string token = plain->substr(expected.size());
  sodium_memzero(plain->data(), plain->size());
  return {std::move(token), true};
}

OpenedToken open_stored_token(Protector& protector, Purpose purpose, std::string_view stored) {
  return open_stored_token([&protector](std::string_view sealed) { return protector.open(sealed); },
                           purpose, stored);
}

}  // namespace vellora::platform::protect
