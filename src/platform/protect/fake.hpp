#pragma once
// A protector for tests: real secretbox sealing under a key held in memory, with switches for a
// keyring that cannot be reached, one that takes a call and never answers, and a key that was lost.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/protect/protector.hpp"
#include "platform/protect/secretbox.hpp"

namespace vellora::platform::protect {

class MemoryKeyStore final : public KeyStore {
 public:
  std::optional<Key> load() override;
  void store(const Key& key) override;

  // While false, every call fails as an unreachable keyring does.
  void set_reachable(bool reachable);
  bool has_key() const;

 private:
  mutable std::mutex mutex_;
  bool reachable_ = true;
  std::optional<Key> key_;
};

class FakeProtector final : public Protector {
 public:
  FakeProtector();
  std::string seal(std::string_view plain) override;
  std::optional<std::string> open(std::string_view sealed) override;

  // Sealing fails and nothing opens until reachable again.
  void set_reachable(bool reachable);
  // Drops the key: what was sealed cannot be opened any more (a new keyring, another user).
  void lose_key();
  // While hung, sealing and opening wait without an answer, as with a keyring that took the call
  // and never replies; answer() lets them go on.
  void hang();
  void answer();
  // Calls waiting on the hung keyring now, and calls that came back from it since it hung.
  std::size_t waiting() const;
  std::size_t answered() const;

 private:
  // With the lock held: waits while hung.
  void wait_for_answer(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable answered_cv_;
  bool reachable_ = true;
  bool hung_ = false;
  std::size_t waiting_ = 0;
  std::size_t answered_ = 0;
  std::unique_ptr<MemoryKeyStore> store_;
  std::unique_ptr<SecretboxProtector> box_;
};

}  // namespace vellora::platform::protect
