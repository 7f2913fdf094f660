#pragma once
// The minisign key that the update_inputs seeds are signed with: made from a fixed seed, so that
// the target and fuzz_seeds agree on it without a key file.
#include <sodium.h>

#include <array>
#include <cstdlib>

#include "update/minisign.hpp"

namespace vellora::fuzz {

struct SeedKey {
  update::PublicKey public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

inline SeedKey seed_key() {
  if (sodium_init() < 0)
    std::abort();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  seed.fill(7);
  SeedKey k;
  k.public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  crypto_sign_seed_keypair(k.public_key.key.data(), k.secret.data(), seed.data());
  return k;
}

}  // namespace vellora::fuzz
