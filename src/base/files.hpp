#pragma once
// The application's own folder and small files in it, written so that a crash or power loss
// leaves either the old or the new content, never a torn file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::files {

// $XDG_CONFIG_HOME (when set to an absolute path, else $HOME/.config) followed by
// "app.vellora.sharer"; created with mode 0700 when missing, and made 0700 when found open to
// others. A path there that is not a folder of this user is refused.
std::filesystem::path app_folder();

// Replaces `path` with `bytes`: a temporary file in the same folder (mode 0600) is written,
// flushed to disk and renamed over `path`, then the folder itself is flushed.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that write_file_atomically left beside `path` when the program
// ended in the middle of a write (".{name}.XXXXXX", regular files only). For the start of a run,
// before anything writes `path`; failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& path);

// Puts the finished file `written` in place of `target`, which must be in the same folder's file
// system: `written` is flushed to disk and renamed over `target`, then the target's folder is
// flushed, so that `target` holds either its old content or all of the new one after a crash.
// Failures throw vellora::Error naming the path; `written` is then left where it was.
void replace_file(const std::filesystem::path& written, const std::filesystem::path& target);

// Which file a path led to when it was looked at: a file put in its place later differs.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file `path` leads to, links followed; nullopt when it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// An open file descriptor, closed when dropped.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  int fd() const { return fd_; }
  // What close(2) answered; 0 when nothing was open.
  int close();

 private:
  int fd_;
};

struct RegularFile {
  FileHandle handle;
  FileIdentity identity;
  std::uint64_t size = 0;
};

enum class FinalLink { follow, refuse };

// Opens `path` for reading without waiting on a FIFO or a device, and accepts only a regular
// file; with FinalLink::refuse a symbolic link as the path's last part is not followed either.
// Nullopt when nothing is at the path; other failures throw vellora::Error
// {"couldn't open <label>", reason}.
std::optional<RegularFile> open_regular_file(const std::filesystem::path& path,
                                             std::string_view label, FinalLink link);

// The most a file of the application's folder may hold.
inline constexpr std::size_t kSmallFileLimit = 1024 * 1024;

// The bytes of a small regular file (links followed), or nullopt when it does not exist. Other
// failures, a file that is not a regular one and a file of more than `limit` bytes throw
// vellora::Error naming the path.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t limit = kSmallFileLimit);

}  // namespace vellora::files
