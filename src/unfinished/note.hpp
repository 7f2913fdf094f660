#pragma once
// live.json: the note that a session is live at the service, kept while it is, so that the next
// start can end a session that a crash left open. It names the session, its host token (sealed
// for this user) and the service base it was created at.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/records/account.hpp"
#include "platform/protect/protector.hpp"

namespace vellora::unfinished {

// How the host token is kept at rest: sealed for this user, opened again on reading.
struct TokenSeal {
  // The sealed bytes; throws vellora::Error when no key can be had.
  std::function<std::string(std::string_view)> seal;
  // The plain bytes, or nullopt when they cannot be opened.
  std::function<std::optional<std::string>(std::string_view)> open;
};

class LiveNote {
 public:
  // `folder` gives the application's folder, or nullopt (or throws) when there is none: then
  // nothing is written, read or deleted.
  LiveNote(std::function<std::optional<std::filesystem::path>()> folder, TokenSeal seal);

  std::optional<std::filesystem::path> path() const;

  // Writes the note of a session that just went live (`generation` tells go-lives of one session
  // apart), replacing any other, unless that go-live was forgotten by then (it was stopped while
  // the token was being sealed). Blocks while the keyring answers. A failure is logged; going
  // live goes on without it.
  void note(const api::Unfinished& session, std::uint64_t generation);

  // The note with its host token opened, or nullopt when there is none that reads.
  std::optional<api::Unfinished> read() const;

  // Deletes the note only when it names session `id` and, when this run wrote it, was written by
  // go-live `generation` (none: any). A late stop of an older session or an older go-live of the
  // same session so never deletes the note of a newer one. Never fails, logs nothing.
  void forget(std::string_view id, std::optional<std::uint64_t> generation = std::nullopt);

 private:
  std::function<std::optional<std::filesystem::path>()> folder_;
  TokenSeal seal_;
  mutable std::mutex mutex_;
  // The go-live whose note this run wrote last.
  std::optional<std::uint64_t> written_;
  // The go-lives forgotten: a note of theirs still to be written is not.
  std::set<std::uint64_t> ended_;
};

// The compact file text: {"id","host_token","base"} in that order.
std::string note_text(const api::Unfinished& stored);

}  // namespace vellora::unfinished

namespace vellora::unfinished {

// The note of this user: live.json in the application's folder, the host token sealed with
// `protector`, which the note keeps while it is held.
std::shared_ptr<LiveNote> user_live_note(std::shared_ptr<platform::protect::Protector> protector);

}  // namespace vellora::unfinished
