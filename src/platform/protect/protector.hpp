#pragma once
// Protection of small secrets at rest for the current user: what is sealed here can be opened
// only with the user's own key, which never leaves the user's keyring.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::platform::protect {

class Protector {
 public:
  virtual ~Protector() = default;
  // The sealed bytes of `plain`. Throws vellora::Error when no key can be had (no keyring
  // reachable, the keyring refused); there is never a weaker way out.
  virtual std::string seal(std::string_view plain) = 0;
  // The plain bytes, or nullopt when they cannot be opened: no key, another key, or bytes that
  // were not sealed here or were changed since.
  virtual std::optional<std::string> open(std::string_view sealed) = 0;
};

// The user's key: 32 random bytes.
using Key = std::array<unsigned char, 32>;

// Where the key lives.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key, or nullopt when there is none. Throws vellora::Error when the store cannot be
  // asked.
  virtual std::optional<Key> load() = 0;
  // Stores `key` as the user's key. Throws vellora::Error on failure.
  virtual void store(const Key& key) = 0;
};

}  // namespace vellora::platform::protect
