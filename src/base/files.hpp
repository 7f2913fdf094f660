#pragma once
// The application's own folder and small files in it, written so that a crash or power loss
// leaves either the old or the new content, never a torn file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::files {

// $XDG_CONFIG_HOME (when set to an absolute path, else $HOME/.config) followed by
// "app.vellora.sharer"; created with mode 0700 when missing.
std::filesystem::path app_folder();

// Replaces `path` with `bytes`: a temporary file in the same folder (mode 0600) is written,
// flushed to disk and renamed over `path`, then the folder itself is flushed.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes, or nullopt when it does not exist. Other failures throw vellora::Error.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace vellora::files
