/*
 * Exercises signature checking with keys generated on the spot. TestKey produces the public-key
 * and signature files in base64, read_public_key and verify consume them, and failure() turns the
 * outcome into text that the tests compare. The cases cover changed data, a foreign key, an
 * altered trusted comment and input that cannot be parsed.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "test_keys.hpp"

namespace vellora::update {
namespace {

// An empty result means the signature verified; otherwise it is the text of the Error that verify
// threw.
std::string failure(const PublicKey& key, std::string_view data, std::string_view signature) {
  try {
    verify(key, data, signature);
    return "";
  } catch (const Error& e) {
    return error_text(e);
  }
}

TEST(Minisign, OnlyTheExactBytesUnderTheConfiguredKeyVerify) {
  const testing::TestKey signer, stranger;
  const PublicKey key = read_public_key(signer.public_file());
  // The literal is split because a hex escape swallows the hex digits after it, and the E of ELF
  // is one.
  const std::string data =
      "\x7f"
      "ELF the new program";
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    const std::string signature = signer.sign(data, prehashed);
    EXPECT_EQ(failure(key, data, signature), "");
    std::string changed = data;
    changed.back() ^= 1;
    EXPECT_EQ(failure(key, changed, signature), "The signature verification failed");
    EXPECT_EQ(failure(key, data + "x", signature), "The signature verification failed");
    // The stranger's signature is valid for this data but carries its own key id, so the error
    // names the key and not the bytes.
    EXPECT_EQ(failure(key, data, stranger.sign(data, prehashed)),
              "The signature was created with a different key than the one provided");
  }
}

TEST(Minisign, TheTrustedCommentIsBoundToTheSignature) {
  const testing::TestKey signer;
  const PublicKey key = read_public_key(signer.public_file());
  const std::string data = "payload";
  // Swap in another trusted comment while keeping the rest of the file.
  std::string file = decode_base64(signer.sign(data));
  const auto at = file.find("file:vellora");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 12 characters long. The signature over the data still holds, but the second one
  // covers the trusted comment too and no longer matches.
  file.replace(at, 12, "file:evil!!!");
  EXPECT_EQ(failure(key, data, encode_base64(file)), "The signature verification failed");
}

TEST(Minisign, WhatDoesNotReadIsRefusedWithAReason) {
  const testing::TestKey signer;
  const PublicKey key = read_public_key(signer.public_file());
  for (const std::string& bad :
       {std::string("not base64!"), encode_base64("untrusted comment: x\nAAAA\n"),
        encode_base64("just text"), std::string("")}) {
    EXPECT_EQ(failure(key, "x", bad).rfind("invalid update signature: ", 0), 0u) << bad;
  }
  EXPECT_THROW(read_public_key("bm90IGEga2V5"), Error);
  // The key line decodes to the two algorithm letters alone, with no key id or key after them.
  EXPECT_THROW(
      read_public_key(encode_base64("untrusted comment: k\n" + encode_base64("Ed") + "\n")), Error);
}

}  // namespace
}  // namespace vellora::update
