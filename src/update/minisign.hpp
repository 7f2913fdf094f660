#pragma once
// Signatures in the minisign format: a public key file (a comment line and the key line) and a
// signature file (a comment line, the signature line, the trusted comment and the global
// signature that binds that comment to the signature), both Ed25519. Both arrive as base64 of
// the whole file, the way the build setting and the update feed carry them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sign/sign.hpp"

namespace vellora::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  platform::sign::PublicKey key{};
};

// Throws vellora::Error when the text is not a minisign public key.
PublicKey read_public_key(std::string_view base64_file);

// Checks `signature_base64` (base64 of a signature file) over exactly `data`. Throws
// vellora::Error: "The signature was created with a different key than the one provided" when
// the key ids differ, "The signature verification failed" when the signature or its trusted
// comment does not verify, or a text naming what does not read.
void verify(const PublicKey& key, std::string_view data, std::string_view signature_base64);

// A signature file read and checked against a key, its trusted comment verified, ready for the
// signed data piece by piece: a download is verified as it arrives, never held whole.
class Verifier {
 public:
  // Throws what verify throws for a signature that does not read or was made with another key,
  // and "The signature verification failed" when its trusted comment does not verify.
  Verifier(const PublicKey& key, std::string_view signature_base64);

  // The trusted comment, bound to the signature (minisign writes "timestamp:{t}\tfile:{name}"
  // and whatever else the signer added, as tab-separated "key:value" fields).
  const std::string& trusted_comment() const { return trusted_; }

  // Whether the signature is over the data itself (the legacy form) rather than its digest:
  // `finish` then needs the whole data.
  bool needs_whole() const { return !prehashed_; }
  void update(std::string_view piece);
  // Throws "The signature verification failed" unless the data given (or `whole`, when
  // needs_whole) is exactly what was signed.
  void finish(std::string_view whole = {});

 private:
  PublicKey key_;
  std::string trusted_;
  bool prehashed_ = true;
  platform::sign::Signature signature_{};
  platform::sign::Blake2b512 digest_;
};

// Base64 (standard alphabet, padding required, line breaks not allowed); throws when it does not
// read. Exposed for tests.
using platform::sign::decode_base64;
using platform::sign::encode_base64;

}  // namespace vellora::update
