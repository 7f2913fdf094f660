/*
 * Seals and opens bytes in the form of a nonce followed by the box with its authentication tag.
 * Both directions take the key from key(), which asks the store until it has one and then answers
 * from memory. Callers work on a copy of the key and wipe it after use, while the kept one is
 * wiped by the destructor.
 */
#include "platform/protect/secretbox.hpp"

#include <sodium.h>

#include "base/error.hpp"

namespace vellora::platform::protect {

namespace {

void init_sodium() {
  if (sodium_init() < 0)
    throw Error("couldn't start the cryptography library");
}

}  // namespace

SecretboxProtector::SecretboxProtector(KeyStore& store) : store_(store) {}

SecretboxProtector::~SecretboxProtector() {
  if (key_)
    sodium_memzero(key_->data(), key_->size());
}

std::optional<Key> SecretboxProtector::key(bool create) {
  // Held across load and store, so two threads sealing for the first time cannot each make a key.
  // A load that finds none or throws leaves key_ empty, and the next call asks again.
  std::lock_guard lock(mutex_);
  if (key_)
    return key_;
  init_sodium();
  key_ = store_.load();
  if (!key_ && create) {
    Key fresh;
    randombytes_buf(fresh.data(), fresh.size());
    // Stored before it is kept: if this throws, key_ stays empty and nothing is sealed under a key
    // that could not be saved.
    store_.store(fresh);
    key_ = fresh;
    sodium_memzero(fresh.data(), fresh.size());
  }
  return key_;
}

std::string SecretboxProtector::seal(std::string_view plain) {
  std::optional<Key> k = key(true);
  // With a 24-byte nonce and a 16-byte tag, 5 plain bytes give 45.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), bytes,
                        k->data());
  sodium_memzero(k->data(), k->size());
  return out;
}

std::optional<std::string> SecretboxProtector::open(std::string_view sealed) {
  // Also keeps the subtractions below from wrapping round.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  std::optional<Key> k;
  try {
    k = key(false);
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!k)
    return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t box = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box - crypto_secretbox_MACBYTES, '\0');
  const int rc =
      crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 bytes + crypto_secretbox_NONCEBYTES, box, bytes, k->data());
  sodium_memzero(k->data(), k->size());
  if (rc != 0)
    return std::nullopt;
  return plain;
}

}  // namespace vellora::platform::protect
