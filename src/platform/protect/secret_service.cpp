#include "platform/protect/secret_service.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "platform/protect/secretbox.hpp"

namespace vellora::protect {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"app.vellora.sharer.Key",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of a GError and turns it into an Error under `what`.
[[noreturn]] void fail(const char* what, GError* error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown";
  if (error != nullptr)
    g_error_free(error);
  throw Error(std::vector<std::string>{what, reason});
}

std::string encode(const Key& key) {
  std::string out(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

SecretServiceKeyStore::SecretServiceKeyStore(std::string purpose) : purpose_(std::move(purpose)) {}

std::optional<Key> SecretServiceKeyStore::load() {
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(schema(), nullptr, &error, "purpose", purpose_.c_str(), nullptr);
  if (error != nullptr)
    fail("couldn't read the key from the keyring", error);
  if (found == nullptr)
    return std::nullopt;
  std::unique_ptr<gchar, void (*)(gchar*)> text(found, secret_password_free);
  Key key;
  std::size_t length = 0;
  const int rc = sodium_base642bin(key.data(), key.size(), text.get(), std::strlen(text.get()),
                                   nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || length != key.size()) {
    // A damaged entry opens nothing; sealing anew would strand whatever it once sealed, so it
    // is reported rather than replaced.
    sodium_memzero(key.data(), key.size());
    throw Error("the key in the keyring is damaged");
  }
  return key;
}

void SecretServiceKeyStore::store(const Key& key) {
  std::string text = encode(key);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, "Vellora sign-in protection key", text.c_str(), nullptr,
      &error, "purpose", purpose_.c_str(), nullptr);
  sodium_memzero(text.data(), text.size());
  if (error != nullptr)
    fail("couldn't store the key in the keyring", error);
  if (!ok)
    throw Error("couldn't store the key in the keyring");
}

Protector& user_protector() {
  // Leaked on purpose: commands may still seal or open on worker threads while the process ends.
  static auto* store = new SecretServiceKeyStore("token-key");
  static auto* protector = new SecretboxProtector(*store);
  return *protector;
}

}  // namespace vellora::protect
