#pragma once
// The user's key kept in the Secret Service (the desktop keyring), through libsecret.
#include <string>

#include "platform/protect/protector.hpp"

namespace vellora::platform::protect {

class SecretServiceKeyStore final : public KeyStore {
 public:
  // `purpose` tells keys of different uses apart inside the keyring.
  explicit SecretServiceKeyStore(std::string purpose);

  std::optional<Key> load() override;
  void store(const Key& key) override;

 private:
  std::string purpose_;
};

}  // namespace vellora::platform::protect
