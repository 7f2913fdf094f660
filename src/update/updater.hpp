#pragma once
// The self-updater: asks the feed, downloads an update with its progress, checks its minisign
// signature over the exact downloaded bytes and puts it in place of the program's own
// executable, then starts the new executable in place of the running one.
#include <filesystem>
#include <optional>
#include <string>

#include "base/async.hpp"
#include "update/available.hpp"
#include "update/minisign.hpp"
#include "update/transfer.hpp"

namespace vellora::update {

struct UpdaterSettings {
  // The feed's address for this build (see feed_url).
  std::string feed;
  // Base64 of the minisign public-key file that downloads must verify against.
  std::string pubkey;
  std::string current_version;
  // The file an install replaces.
  std::filesystem::path executable;
};

class Updater {
 public:
  // Throws when the public key does not read.
  explicit Updater(UpdaterSettings settings);

  // The update the feed offers, or none (204, or nothing newer). Throws the reason.
  async::Task<std::optional<Available>> check();

  // The whole download of `update`, verified against the public key. `on_chunk` runs once per
  // received chunk, before it joins the download. Throws "Download request failed with status:
  // `{code} {reason}`" for an answer outside 2xx, or the signature checker's text.
  async::Task<std::string> download(const Available& update, OnChunk on_chunk);

  // Writes `verified` into a private folder beside the executable, with the executable's
  // permissions, and renames it over the executable. The old one stays when anything fails.
  void install(std::string_view verified) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  PublicKey key_;
};

// The running executable's path.
std::filesystem::path own_executable();

// Replaces the running process with a new run of `executable` with the same arguments. Returns
// only when that fails, with the reason thrown.
void restart(const std::filesystem::path& executable);

}  // namespace vellora::update
