#include "platform/protect/secret_service.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/protect/secretbox.hpp"

namespace vellora::platform::protect {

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

constexpr const char* kSecretService = "org.freedesktop.secrets";
// How long the bus may take to start a keyring that is not running yet. The bus itself would wait
// far longer for a keyring that never comes up.
constexpr int kStartMs = 5000;
constexpr int kBusCallMs = 3000;
// How long one keyring call may take, a prompt of the keyring's included: one that nobody answers
// must not hold the caller for ever, and a person unlocking the keyring needs time to type.
constexpr auto kPatience = std::chrono::seconds(60);

GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply,
                  int timeout_ms, GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply),
                                     G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error);
}

bool listed(GVariant* names) {
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  bool found = false;
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &name))
    found = g_strcmp0(name, kSecretService) == 0;
  g_variant_iter_free(iter);
  return found;
}

// Makes sure the keyring is on the session bus before libsecret is asked anything: running, or
// started by the bus within a few seconds. Throws under `what` otherwise.
void reach_keyring(const char* what) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr)
    fail(what, error);
  std::unique_ptr<GDBusConnection, void (*)(gpointer)> hold(bus, g_object_unref);
  GVariant* owned =
      ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretService), "(b)", kBusCallMs, &error);
  if (owned == nullptr)
    fail(what, error);
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner)
    return;
  GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)", kBusCallMs, &error);
  if (names == nullptr)
    fail(what, error);
  const bool startable = listed(names);
  g_variant_unref(names);
  if (!startable)
    throw Error(
        std::vector<std::string>{what, "no keyring (Secret Service) runs on the session bus"});
  GVariant* started = ask_bus(bus, "StartServiceByName", g_variant_new("(su)", kSecretService, 0u),
                              "(u)", kStartMs, &error);
  if (started == nullptr) {
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "";
    g_clear_error(&error);
    throw Error(
        std::vector<std::string>{what, "the keyring (Secret Service) did not start: " + reason});
  }
  g_variant_unref(started);
}

// Runs one libsecret call with a cancellable that is cancelled once the call has taken too long.
template <class Call>
auto within_patience(const char* what, Call call) {
  GCancellable* cancel = g_cancellable_new();
  std::unique_ptr<GCancellable, void (*)(gpointer)> hold(cancel, g_object_unref);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, kPatience, [&] { return done; }))
      g_cancellable_cancel(cancel);
  });
  GError* error = nullptr;
  auto result = call(cancel, &error);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watch.join();
  if (error != nullptr && g_cancellable_is_cancelled(cancel)) {
    g_clear_error(&error);
    throw Error(std::vector<std::string>{
        what, "the keyring did not answer within " + std::to_string(kPatience.count()) +
                  " s (is it waiting for a password nobody typed?)"});
  }
  if (error != nullptr)
    fail(what, error);
  return result;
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
  const char* what = "couldn't read the key from the keyring";
  reach_keyring(what);
  gchar* found = within_patience(what, [&](GCancellable* cancel, GError** error) {
    return secret_password_lookup_sync(schema(), cancel, error, "purpose", purpose_.c_str(),
                                       nullptr);
  });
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
  const char* what = "couldn't store the key in the keyring";
  reach_keyring(what);
  std::string text = encode(key);
  gboolean ok = FALSE;
  try {
    ok = within_patience(what, [&](GCancellable* cancel, GError** error) {
      return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                        "Vellora sign-in protection key", text.c_str(), cancel,
                                        error, "purpose", purpose_.c_str(), nullptr);
    });
  } catch (...) {
    sodium_memzero(text.data(), text.size());
    throw;
  }
  sodium_memzero(text.data(), text.size());
  if (!ok)
    throw Error("couldn't store the key in the keyring");
}

std::shared_ptr<Protector> secret_service_protector() {
  // The box and the store it reads its key from, kept together.
  struct Held {
    SecretServiceKeyStore store{"token-key"};
    SecretboxProtector box{store};
  };
  auto held = std::make_shared<Held>();
  return std::shared_ptr<Protector>(held, &held->box);
}

}  // namespace vellora::platform::protect
