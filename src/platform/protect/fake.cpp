/*
 * Keeps a key and a set of failure switches in memory, each object guarding its state with its own
 * mutex. A seal or open on FakeProtector waits out a hang, then checks reachable_, then goes to
 * the box, which takes its key from the store. The protector's own switch is what stops its calls:
 * a box that has loaded its key no longer asks the store.
 */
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

void FakeProtector::wait_for_answer(std::unique_lock<std::mutex>& lock) {
  if (!hung_)
    return;
  ++waiting_;
  // Waiting releases the mutex, so waiting() can be read and answer() called meanwhile. A call
  // that found no hang has returned above and is not counted as answered.
  answered_cv_.wait(lock, [this] { return !hung_; });
  --waiting_;
  ++answered_;
}

std::string FakeProtector::seal(std::string_view plain) {
  std::unique_lock lock(mutex_);
  wait_for_answer(lock);
  if (!reachable_)
    throw Error("the keyring can't be reached");
  return box_->seal(plain);
}

std::optional<std::string> FakeProtector::open(std::string_view sealed) {
  std::unique_lock lock(mutex_);
  wait_for_answer(lock);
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
  // The box refers to the store, so it goes first. The new pair starts without a key, and the next
  // seal makes another.
  box_.reset();
  store_ = std::make_unique<MemoryKeyStore>();
  box_ = std::make_unique<SecretboxProtector>(*store_);
}

void FakeProtector::hang() {
  std::lock_guard lock(mutex_);
  hung_ = true;
  answered_ = 0;
}

void FakeProtector::answer() {
  {
    std::lock_guard lock(mutex_);
    hung_ = false;
  }
  answered_cv_.notify_all();
}

std::size_t FakeProtector::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t FakeProtector::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

}  // namespace vellora::platform::protect
