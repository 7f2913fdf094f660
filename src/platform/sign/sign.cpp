/*
 * Wraps libsodium for checking detached signatures, hashing data piece by piece and converting
 * base64 both ways. Each free function and the hash constructor start the library first; update
 * and finish rely on the constructor having done so.
 */
#include "platform/sign/sign.hpp"

#include <sodium.h>

#include <cstring>

#include "base/error.hpp"

namespace vellora::platform::sign {

namespace {

void init_sodium() {
  // A repeated call returns 1, not an error, so calling this before each operation is fine.
  if (sodium_init() < 0)
    throw Error("the signature checker could not start");
}

}  // namespace

bool verify_detached(const Signature& signature, std::span<const std::uint8_t> message,
                     const PublicKey& key) {
  init_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

bool verify_detached(const Signature& signature, std::string_view message, const PublicKey& key) {
  return verify_detached(
      signature, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      key);
}

struct Blake2b512::State {
  crypto_generichash_state state;
};

// The null key of length 0 selects the unkeyed hash.
Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  init_sodium();
  crypto_generichash_init(&state_->state, nullptr, 0, kDigestBytes);
}

Blake2b512::~Blake2b512() = default;
// A moved-from object has lost its state and must not be updated or finished.
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(std::string_view piece) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(piece.data()),
                            piece.size());
}

// Finishing uses up the state, so the next message needs a new object.
Digest Blake2b512::finish() {
  Digest digest{};
  crypto_generichash_final(&state_->state, digest.data(), digest.size());
  return digest;
}

std::string decode_base64(std::string_view text) {
  init_sodium();
  // Four characters hold at most three bytes: 8 characters reserve 9 bytes, of which at most 6 are
  // used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can stop at a foreign character and still report success, so
  // the end must be compared too. No characters are skipped, so a line break is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw Error("invalid base64");
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  init_sodium();
  // The length includes a terminating zero: one byte needs 5 characters here and is cut to 4
  // below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace vellora::platform::sign
