#include "unfinished/note.hpp"

#include <system_error>
#include <utility>

#include "api/records/account.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/protect/stored_token.hpp"

namespace vellora::unfinished {

namespace {

constexpr std::string_view kFileName = "live.json";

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

std::string note_text(const api::Unfinished& stored) {
  return json::write(stored);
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
  {
    // A go-live whose stop was confirmed before its turn came asks the keyring nothing.
    std::lock_guard lock(mutex_);
    if (ended_.contains(generation))
      return;
  }
  try {
    // A folder that cannot be made is a failure to note, told like any other; only a home
    // without a folder at all leaves nothing to say.
    const auto folder = folder_();
    if (!folder)
      return;
    const auto where = *folder / kFileName;
    api::Unfinished stored = session;
    stored.host_token = platform::protect::store_token(seal_.seal, platform::protect::kHostToken,
                                                       session.host_token);
    std::lock_guard lock(mutex_);
    // Sealing may wait on the keyring while the session is already live: one stopped meanwhile
    // needs no note.
    if (ended_.contains(generation))
      return;
    files::write_file_atomically(where, note_text(stored));
    written_ = generation;
  } catch (const std::exception& e) {
    log::warn(log_targets::kUnfinished,
              "couldn't note the live session; a crash would leave it to its room",
              {{"error", error_text(e)}});
  }
}

std::optional<api::Unfinished> LiveNote::read() const {
  auto stored = read_stored(path());
  if (!stored)
    return std::nullopt;
  auto opened = platform::protect::open_stored_token(seal_.open, platform::protect::kHostToken,
                                                     stored->host_token);
  if (!opened.token)
    return std::nullopt;
  if (!api::is_usable_token(*opened.token)) {
    // It would shape the stop request; the note stays for a person to look at.
    log::warn(log_targets::kUnfinished,
              "not ending the session the last run left live: its host token holds a line break "
              "or NUL; the note is kept",
              {{"session", stored->id}});
    return std::nullopt;
  }
  stored->host_token = std::move(*opened.token);
  return stored;
}

void LiveNote::forget(std::string_view id, std::optional<std::uint64_t> generation) {
  const auto where = path();
  std::lock_guard lock(mutex_);
  if (generation)
    ended_.insert(*generation);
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
