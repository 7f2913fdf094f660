#pragma once
// Checking detached Ed25519 signatures, over the data itself or over its BLAKE2b-512 digest, and
// the base64 their files are written in. Pure functions of their inputs: there is no other
// implementation to pick, so modules link this directly.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vellora::platform::sign {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kDigestBytes = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;
using Digest = std::array<std::uint8_t, kDigestBytes>;

// Whether `signature` is `key`'s Ed25519 signature over exactly `message`. Throws vellora::Error
// ("the signature checker could not start") when the library cannot start.
bool verify_detached(const Signature& signature, std::span<const std::uint8_t> message,
                     const PublicKey& key);
bool verify_detached(const Signature& signature, std::string_view message, const PublicKey& key);

// The BLAKE2b-512 digest of data given piece by piece, so that large data is never held whole.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(Blake2b512&&) noexcept;
  Blake2b512& operator=(Blake2b512&&) noexcept;

  void update(std::string_view piece);
  // The digest of every piece given; the hasher is spent then.
  Digest finish();

 private:
  // The library's state is over-aligned: kept on the heap, where new honours its alignment.
  struct State;
  std::unique_ptr<State> state_;
};

// Base64, standard alphabet, padding required, line breaks not allowed. decode_base64 throws
// vellora::Error ("invalid base64") when the text does not read.
std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace vellora::platform::sign
