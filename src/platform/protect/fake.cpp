#include "platform/protect/fake.hpp"

#include "base/error.hpp"

namespace vellora::platform::protect {

std::optional<Key> MemoryKeyStore::load() {
  std::lock_guard lock(mutex_);
  if (!reachable_)
    throw Error("the keyring can't be reached");
  return key_;
}

void MemoryKeyStore::store(const Key& key) {
  std::lock_guard lock(mutex_);
  if (!reachable_)
    throw Error("the keyring can't be reached");
  key_ = key;
}

void MemoryKeyStore::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

bool MemoryKeyStore::has_key() const {
  std::lock_guard lock(mutex_);
  return key_.has_value();
}

FakeProtector::FakeProtector()
    : store_(std::make_unique<MemoryKeyStore>()),
      box_(std::make_unique<SecretboxProtector>(*store_)) {}

std::string FakeProtector::seal(std::string_view plain) {
  std::lock_guard lock(mutex_);
  if (!reachable_)
    throw Error("the keyring can't be reached");
  return box_->seal(plain);
}

std::optional<std::string> FakeProtector::open(std::string_view sealed) {
  std::lock_guard lock(mutex_);
  if (!reachable_)
    return std::nullopt;
  return box_->open(sealed);
}

void FakeProtector::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

void FakeProtector::lose_key() {
  std::lock_guard lock(mutex_);
  box_.reset();
  store_ = std::make_unique<MemoryKeyStore>();
  box_ = std::make_unique<SecretboxProtector>(*store_);
}

}  // namespace vellora::platform::protect
