#pragma once
// The user's key kept in the Secret Service (the desktop keyring), through libsecret.
#include <memory>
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

// The protector of this user's session: secretbox under the key kept in the Secret Service for
// tokens. The program picks it once, where it is put together, and hands it down; whoever holds
// it keeps it (worker threads may seal or open until the process ends).
std::shared_ptr<Protector> secret_service_protector();

}  // namespace vellora::platform::protect
