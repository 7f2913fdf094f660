/*
 * Seals and opens tokens over a fake key store that can be made unreachable. Sealing creates the
 * key when there is none, while opening only reads it.
 */
#include "platform/protect/secretbox.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "platform/protect/fake.hpp"

namespace vellora::platform::protect {
namespace {

TEST(Secretbox, KeyIsMadeOnFirstSealOnlyAndKeptInTheStore) {
  MemoryKeyStore store;
  SecretboxProtector protector(store);
  EXPECT_FALSE(protector.open(std::string(60, 'x')));
  EXPECT_FALSE(store.has_key()) << "opening never makes a key";
  const std::string sealed = protector.seal("tok");
  EXPECT_TRUE(store.has_key());
  // A second protector on the same store opens the token, so the key comes from the store.
  EXPECT_EQ(SecretboxProtector(store).open(sealed), "tok");
  EXPECT_EQ(protector.open(protector.seal("")), "");
}

TEST(Secretbox, UnreachableStoreFailsSealingAndOpensNothing) {
  MemoryKeyStore store;
  SecretboxProtector before(store);
  const std::string sealed = before.seal("tok");
  store.set_reachable(false);
  SecretboxProtector after(store);
  EXPECT_THROW(after.seal("tok"), Error);
  EXPECT_FALSE(after.open(sealed));
  store.set_reachable(true);
  // The failed seal left the stored key as it was.
  EXPECT_EQ(after.open(sealed), "tok");
}

}  // namespace
}  // namespace vellora::platform::protect
