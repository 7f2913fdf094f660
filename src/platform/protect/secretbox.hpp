#pragma once
// Sealing with libsodium's secretbox (XSalsa20-Poly1305) under a key from a KeyStore. A key is
// made and stored the first time something is sealed; opening never makes one.
#include <mutex>
#include <optional>

#include "platform/protect/protector.hpp"

namespace vellora::platform::protect {

class SecretboxProtector final : public Protector {
 public:
  // `store` must outlive this protector.
  explicit SecretboxProtector(KeyStore& store);
  ~SecretboxProtector() override;

  // A random nonce followed by the box.
  std::string seal(std::string_view plain) override;
  std::optional<std::string> open(std::string_view sealed) override;

 private:
  // The key, loaded once and kept for the life of the protector.
  std::optional<Key> key(bool create);

  KeyStore& store_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

}  // namespace vellora::platform::protect
