#include "unfinished/note.hpp"

#include <sodium.h>

#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace vellora::unfinished {

namespace {

constexpr std::string_view kSealedPrefix = "vellora-sealed-v1:";
constexpr std::string_view kFileName = "live.json";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The note as stored, its token still sealed.
std::optional<api::Unfinished> read_stored(const std::optional<std::filesystem::path>& path) {
  if (!path)
    return std::nullopt;
  try {
    auto text = files::read_file(*path);
    if (!text)
      return std::nullopt;
    return api::parse_unfinished(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string seal_token(const TokenSeal& seal, std::string_view token) {
  if (sodium_init() < 0)
    throw Error("couldn't start the sealing library");
  return std::string(kSealedPrefix) + base64(seal.seal(token));
}

std::optional<std::string> open_token(const TokenSeal& seal, std::string_view stored) {
  if (!stored.starts_with(kSealedPrefix))
    return std::string(stored);
  if (sodium_init() < 0)
    return std::nullopt;
  const auto sealed = unbase64(stored.substr(kSealedPrefix.size()));
  if (!sealed)
    return std::nullopt;
  return seal.open(*sealed);
}

std::string note_text(const api::Unfinished& stored) {
  return json::write(json::Value::object(
      {{"id", stored.id}, {"host_token", stored.host_token}, {"base", stored.base}}));
}

LiveNote::LiveNote(std::function<std::optional<std::filesystem::path>()> folder, TokenSeal seal)
    : folder_(std::move(folder)), seal_(std::move(seal)) {}

std::optional<std::filesystem::path> LiveNote::path() const {
  try {
    auto folder = folder_();
    if (!folder)
      return std::nullopt;
    return *folder / kFileName;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void LiveNote::note(const api::Unfinished& session, std::uint64_t generation) {
  const auto where = path();
  if (!where)
    return;
  try {
    api::Unfinished stored = session;
    stored.host_token = seal_token(seal_, session.host_token);
    std::lock_guard lock(mutex_);
    files::write_file_atomically(*where, note_text(stored));
    written_ = generation;
  } catch (const std::exception& e) {
    log::warn("tessivar::unfinished",
              "couldn't note the live session; a crash would leave it to its room",
              {{"error", error_text(e)}});
  }
}

std::optional<api::Unfinished> LiveNote::read() const {
  auto stored = read_stored(path());
  if (!stored)
    return std::nullopt;
  auto token = open_token(seal_, stored->host_token);
  if (!token)
    return std::nullopt;
  stored->host_token = std::move(*token);
  return stored;
}

void LiveNote::forget(std::string_view id, std::optional<std::uint64_t> generation) {
  const auto where = path();
  std::lock_guard lock(mutex_);
  const auto stored = read_stored(where);
  if (!stored || stored->id != id)
    return;
  if (generation && written_ && *written_ != *generation)
    return;
  std::error_code ignored;
  std::filesystem::remove(*where, ignored);
  written_.reset();
}

}  // namespace vellora::unfinished
