/*
 * Gives the update tests a signer of their own, so no fixed key pair has to be stored.
 * Constructing a TestKey draws a random key id and an Ed25519 pair; public_file() then yields what
 * the verifier is configured with, and sign() yields signatures that match it. Both outputs are
 * whole files encoded once more in base64, with the key and signature lines inside already base64.
 */
#pragma once
// Minisign keys and signatures made in the test, the way the release tooling makes them.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace vellora::update::testing {

class TestKey {
 public:
  TestKey() {
    // sodium_init returns 1 when it has already run, so a second TestKey in the same process is
    // fine; a negative result alone is a failure.
    if (sodium_init() < 0)
      throw std::runtime_error("sodium");
    // Random ids are what let a verifier tell two TestKeys apart before it checks any signature.
    randombytes_buf(id_.data(), id_.size());
    crypto_sign_keypair(public_.data(), secret_.data());
  }

  // Base64 of the public-key file, as the configuration holds it.
  std::string public_file() const {
    // Two letters, 8 id bytes and 32 key bytes make 42 bytes before encoding.
    const std::string line = encode_base64("Ed" + bytes(id_) + bytes(public_));
    return encode_base64("untrusted comment: minisign public key\n" + line + "\n");
  }

  // Base64 of a signature file over `data`; `prehashed` signs its BLAKE2b-512 digest.
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string trusted = "timestamp:1741338000\tfile:vellora") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    const std::string signature = detached(message);
    // The second signature covers the first one's raw bytes followed by the trusted comment
    // without its label, so neither can be swapped alone.
    const std::string global = detached(signature + trusted);
    // ED marks a signature over the digest and Ed one over the data itself, which tells the
    // verifier what to hash.
    return encode_base64("untrusted comment: signature from minisign secret key\n" +
                         encode_base64((prehashed ? "ED" : "Ed") + bytes(id_) + signature) +
                         "\ntrusted comment: " + trusted + "\n" + encode_base64(global) + "\n");
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    // The explicit length keeps zero bytes, which random ids and keys may contain.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string detached(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }

  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

}  // namespace vellora::update::testing
