#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/error.hpp"

namespace vellora::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium() {
  if (sodium_init() < 0)
    throw Error("the signature checker could not start");
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string decode_base64(std::string_view text) {
  init_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw Error("invalid base64");
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  init_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

PublicKey read_public_key(std::string_view base64_file) {
  try {
    const std::string file = decode_base64(base64_file);
    const auto lines = lines_of(file);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
      throw Error("not a minisign public key file");
    const std::string raw = decode_base64(lines[1]);
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0)
      throw Error("not an Ed25519 public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
  } catch (Error& e) {
    throw e.context("invalid update public key");
  }
}

Verifier::Verifier(const PublicKey& key, std::string_view signature_base64) : key_(key) {
  std::string file;
  std::string raw;
  std::string global;
  try {
    file = decode_base64(signature_base64);
    const auto lines = lines_of(file);
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
      throw Error("not a minisign signature file");
    raw = decode_base64(lines[1]);
    trusted_ = std::string(lines[2].substr(kTrusted.size()));
    global = decode_base64(lines[3]);
    if (raw.size() != 74 || global.size() != crypto_sign_BYTES)
      throw Error("the signature has the wrong length");
  } catch (Error& e) {
    throw e.context("invalid update signature");
  }
  const std::string_view algorithm(raw.data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    throw Error("unknown signature algorithm").context("invalid update signature");
  if (std::memcmp(raw.data() + 2, key.key_id.data(), 8) != 0)
    throw Error("The signature was created with a different key than the one provided");
  prehashed_ = algorithm == "ED";
  std::memcpy(signature_.data(), raw.data() + 10, signature_.size());

  // The trusted comment is bound to the signature by a second signature over both.
  std::string signed_comment(raw.data() + 10, crypto_sign_BYTES);
  signed_comment.append(trusted_);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    throw Error("The signature verification failed");
  crypto_generichash_init(&digest_, nullptr, 0, 64);
}

void Verifier::update(std::string_view piece) {
  if (prehashed_) {
    crypto_generichash_update(&digest_, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
  }
}

void Verifier::finish(std::string_view whole) {
  bool good = false;
  if (prehashed_) {
    // The signature covers the BLAKE2b-512 digest of the data.
    unsigned char digest[64];
    crypto_generichash_final(&digest_, digest, sizeof digest);
    good =
        crypto_sign_verify_detached(signature_.data(), digest, sizeof digest, key_.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature_.data(),
                                       reinterpret_cast<const unsigned char*>(whole.data()),
                                       whole.size(), key_.key.data()) == 0;
  }
  if (!good)
    throw Error("The signature verification failed");
}

void verify(const PublicKey& key, std::string_view data, std::string_view signature_base64) {
  Verifier verifier(key, signature_base64);
  verifier.update(data);
  verifier.finish(data);
}

}  // namespace vellora::update
