#pragma once
// The self-updater: asks the feed, downloads an update with its progress, checks its minisign
// signature over the exact downloaded bytes and puts it in place of the program's own
// executable, then starts the new executable in place of the running one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/available_update.hpp"
#include "base/async.hpp"
#include "base/new_file.hpp"
#include "platform/http/transport.hpp"
#include "update/minisign.hpp"

namespace vellora::update {

// No build of the program comes near this; a download that does is no program of ours.
inline constexpr std::uint64_t kDownloadLimit = 512ull * 1024 * 1024;

struct UpdaterSettings {
  // The feed's address for this build (see feed_url).
  std::string feed;
  // Base64 of the minisign public-key file that downloads must verify against.
  std::string pubkey;
  std::string current_version;
  // The file an install replaces.
  std::filesystem::path executable;
  // The most a download may hold, whatever it announces.
  std::uint64_t download_limit = kDownloadLimit;
};

// Called before each received chunk joins the download: the chunk's length and the size the
// answer announced in Content-Length, if it did.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// A verified download in a file beside the executable that has no name until it is installed,
// so that nothing of it stays however the process ends. On a file system without unnamed files
// it is a named one, removed with the download unless installed.
using Download = files::NewFile;

class Updater {
 public:
  // Asks and downloads through `transport`. Throws when the public key does not read.
  Updater(UpdaterSettings settings, std::shared_ptr<platform::http::Transport> transport);

  // The update the feed offers, or none (204, or nothing newer). An offer whose signature does
  // not name its version and file is refused. Throws the reason.
  async::Task<std::optional<app::AvailableUpdate>> check();

  // Downloads `update` into a file beside the executable, verifying it against the public key as
  // it arrives, and holding it to the length it announces and to the settings' limit. `on_chunk`
  // runs once per received chunk, before it joins the download. Throws "Download request failed
  // with status: `{code} {reason}`" for an answer outside 2xx, or the signature checker's text;
  // nothing is left behind then.
  async::Task<Download> download(const app::AvailableUpdate& update, OnChunk on_chunk);

  // Gives the verified download the executable's permissions and renames it over the
  // executable. The old one stays when anything fails.
  void install(Download& verified) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  std::shared_ptr<platform::http::Transport> transport_;
  PublicKey key_;
};

// The running executable's path.
std::filesystem::path own_executable();

// Replaces the running process with a new run of `executable` with the same arguments. Returns
// only when that fails, with the reason thrown.
void restart(const std::filesystem::path& executable);

}  // namespace vellora::update
