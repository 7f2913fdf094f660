/*
 * Decodes minisign key and signature files and checks signed data against them. A Verifier refuses
 * a malformed file, a foreign key or an altered trusted comment while it is constructed; the data
 * then goes through update, and finish gives the verdict on it. Nothing is proven about the data
 * until finish returns.
 */
#include "update/minisign.hpp"

#include <cstring>
#include <vector>

#include "base/error.hpp"

namespace vellora::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds and drops a carriage return before each, so "a\r\nb\n" gives a and b with
// no empty last line. The views point into text, which must outlive them.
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

PublicKey read_public_key(std::string_view base64_file) {
  try {
    const std::string file = decode_base64(base64_file);
    const auto lines = lines_of(file);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
      throw Error("not a minisign public key file");
    const std::string raw = decode_base64(lines[1]);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the copies below take at
    // offsets 2 and 10.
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
    // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The fixed-size reads below
    // rely on both lengths having been checked.
    if (raw.size() != 74 || global.size() != platform::sign::kSignatureBytes)
      throw Error("the signature has the wrong length");
  } catch (Error& e) {
    throw e.context("invalid update signature");
  }
  const std::string_view algorithm(raw.data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    throw Error("unknown signature algorithm").context("invalid update signature");
  // Comparing the ids before any verification gives a wrong key its own message instead of a
  // general failure.
  if (std::memcmp(raw.data() + 2, key.key_id.data(), 8) != 0)
    throw Error("The signature was created with a different key than the one provided");
  prehashed_ = algorithm == "ED";
  std::memcpy(signature_.data(), raw.data() + 10, signature_.size());

  // The trusted comment is bound to the signature by a second signature over both.
  std::string signed_comment(raw.data() + 10, signature_.size());
  // The signed text is the raw signature bytes followed by the comment without its "trusted
  // comment: " prefix; another order or a kept prefix would not verify.
  signed_comment.append(trusted_);
  platform::sign::Signature global_signature{};
  std::memcpy(global_signature.data(), global.data(), global_signature.size());
  if (!platform::sign::verify_detached(global_signature, signed_comment, key.key))
    throw Error("The signature verification failed");
}

void Verifier::update(std::string_view piece) {
  // For the legacy form nothing is collected here, so the caller has to keep the data and hand it
  // to finish.
  if (prehashed_)
    digest_.update(piece);
}

void Verifier::finish(std::string_view whole) {
  // The prehashed signature covers the BLAKE2b-512 digest of the data.
  const bool good = prehashed_
                        ? platform::sign::verify_detached(signature_, digest_.finish(), key_.key)
                        : platform::sign::verify_detached(signature_, whole, key_.key);
  if (!good)
    throw Error("The signature verification failed");
}

// data is passed to both steps, so either form verifies without asking needs_whole.
void verify(const PublicKey& key, std::string_view data, std::string_view signature_base64) {
  Verifier verifier(key, signature_base64);
  verifier.update(data);
  verifier.finish(data);
}

}  // namespace vellora::update
