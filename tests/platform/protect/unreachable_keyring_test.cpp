// A keyring that cannot be reached is a clear error, never a wait: run on a private session bus
// (see CMakeLists.txt) that either has no keyring at all or one that the bus starts but that
// never comes up on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/error.hpp"
#include "platform/protect/secret_service.hpp"

namespace vellora::platform::protect {
namespace {

std::string failure(KeyStore& store, bool storing) {
  try {
    if (storing)
      store.store(Key{});
    else
      store.load();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "no failure";
}

TEST(UnreachableKeyring, LoadingAndStoringSayWhy) {
  const char* expected = std::getenv("EXPECTED_KEYRING_FAILURE");
  ASSERT_NE(expected, nullptr) << "the test command names the failure it expects";
  SecretServiceKeyStore store("test-key");
  for (const bool storing : {false, true}) {
    const std::string text = failure(store, storing);
    EXPECT_NE(text.find(storing ? "couldn't store the key in the keyring"
                                : "couldn't read the key from the keyring"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vellora::platform::protect
