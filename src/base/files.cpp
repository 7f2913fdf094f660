/*
 * Finds the application's private folder, and reads and replaces whole files so that a crash
 * leaves either the old or the new contents. Both ways of replacing a file follow one order: flush
 * the data, rename over the target, flush the folder. Reading opens the file first and then
 * inspects the open descriptor, so the checks apply to the very file that is read. Failures are
 * thrown as Error chains ending in the system's reason, while a file that doesn't exist is an
 * empty optional.
 */
#include "base/files.hpp"

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vellora::files {

namespace {

constexpr const char* kFolderName = "app.vellora.sharer";

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw Error(std::vector<std::string>{what + " " + path.string(), errno_text(err)});
}

// Tries XDG_CONFIG_HOME, then HOME, then the user database. A relative or empty value counts as
// unset, so the result never depends on the working directory.
std::filesystem::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  // `entry` points into this buffer, so it must live until `pw_dir` has been copied into the path.
  // A user without an entry gives a return of 0 with `found` null.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".config";
  }
  throw Error("couldn't find the home folder");
}

// Creates `path` and any missing parents; the last one gets `mode`.
void make_folder(const std::filesystem::path& path, mode_t mode) {
  // Parents get the default mode, not `mode`. The root is its own parent, hence the second test.
  if (path.has_parent_path() && path.parent_path() != path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      fail("couldn't create the folder", path.parent_path(), ec.value());
  }
  // EEXIST says only that something has this name; make_private() then insists on a folder by
  // opening it with O_DIRECTORY.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    fail("couldn't create the folder", path, errno);
  }
}

// Makes a folder found open to others private; a folder of another user is refused.
void make_private(const std::filesystem::path& path) {
  // Owner check and mode change go through one descriptor, so both concern the same folder even if
  // the path is renamed meanwhile.
  FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0)
    fail("couldn't open the folder", path, errno);
  struct stat info {};
  if (::fstat(folder.fd(), &info) != 0)
    fail("couldn't look at the folder", path, errno);
  if (info.st_uid != ::geteuid())
    throw Error(std::vector<std::string>{"couldn't use the folder " + path.string(),
                                         "it belongs to another user"});
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the mode becomes 0700, while
  // 0700 & 077 is 0 and is left alone.
  if ((info.st_mode & 077) != 0 && ::fchmod(folder.fd(), 0700) != 0)
    fail("couldn't make private the folder", path, errno);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The last step of replacing a file: `written`, already on disk, is renamed over `target`, and
// the folder is flushed so that the rename itself survives a crash.
void rename_into_place(const std::filesystem::path& written, const std::filesystem::path& target) {
  // Both paths must lie on one file system, or rename fails with EXDEV. If only the folder flush
  // below fails, this throws although `target` already has the new contents.
  if (::rename(written.c_str(), target.c_str()) != 0)
    fail("couldn't replace", target, errno);
  FileHandle dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0 || ::fsync(dir.fd()) != 0)
    fail("couldn't flush the folder of", target, errno);
}

FileIdentity identity(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::filesystem::path app_folder() {
  const std::filesystem::path folder = config_home() / kFolderName;
  make_folder(folder, 0700);
  make_private(folder);
  return folder;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary sits beside the target so that the rename stays on one file system: "/a/b.json"
  // gives "/a/.b.json.XXXXXX". mkostemp writes the final name into `pattern`, so `temp` is copied
  // from it only afterwards.
  std::string pattern = (folder_of(path) / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600.
  FileHandle file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.fd() < 0)
    fail("couldn't create a temporary file for", path, errno);
  const std::filesystem::path temp = pattern;
  // Takes the error code by value because unlink may overwrite errno. It always throws, so the
  // code after each call runs only on success.
  auto cleanup_and_fail = [&](const char* what, int err) {
    ::unlink(temp.c_str());
    fail(what, path, err);
  };
  // A write may take only part of the bytes; `done` marks where the next one resumes. Empty input
  // skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      cleanup_and_fail("couldn't write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd()) != 0)
    cleanup_and_fail("couldn't flush", errno);
  // Closed explicitly before the rename, since some file systems report a failed write only here.
  if (file.close() != 0)
    cleanup_and_fail("couldn't write", errno);
  try {
    rename_into_place(temp, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

// Clears what an interrupted write_file_atomically() left behind, matching its naming pattern. It
// must not run during a write to the same path, whose temporary would match too. Failures are
// ignored and the leftover stays.
void remove_leftover_temporaries(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder_of(path), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkstemp puts six letters or digits in place of the X's.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
      continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    std::error_code ignored;
    // is_regular_file() follows links, so links need their own test.
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
      std::filesystem::remove(it->path(), ignored);
  }
}

// `written` must be complete and on the target's file system. The flush covers data written
// earlier through other descriptors. Unlike write_file_atomically(), a failure doesn't remove
// `written`.
void replace_file(const std::filesystem::path& written, const std::filesystem::path& target) {
  {
    // Read-only is enough to flush, and works whatever mode the file was already given.
    FileHandle file(::open(written.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd() < 0 || ::fsync(file.fd()) != 0)
      fail("couldn't flush", target, errno);
    if (file.close() != 0)
      fail("couldn't write", target, errno);
  }
  rename_into_place(written, target);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileHandle::close() {
  // The descriptor is forgotten before the result is known, so a second call returns 0 and can't
  // close a number reused elsewhere, even after a failed close.
  return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  // Follows links, and any failure gives nullopt, not just a missing file.
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return identity(info);
}

std::optional<RegularFile> open_regular_file(const std::filesystem::path& path,
                                             std::string_view label, FinalLink link) {
  const std::string what = "couldn't open " + std::string(label);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY from adopting
  // a terminal; both kinds are turned away below. O_NOFOLLOW guards only the last path component.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  RegularFile file{FileHandle(::open(path.c_str(), flags)), {}, 0};
  if (file.handle.fd() < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw Error(std::vector<std::string>{what, errno_text(errno)});
  }
  struct stat info {};
  if (::fstat(file.handle.fd(), &info) != 0)
    throw Error(std::vector<std::string>{what, errno_text(errno)});
  if (S_ISDIR(info.st_mode))
    throw Error(std::vector<std::string>{what, errno_text(EISDIR)});
  if (!S_ISREG(info.st_mode))
    throw Error(std::vector<std::string>{what, "not a regular file"});
  file.identity = identity(info);
  file.size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto file = open_regular_file(path, path.string(), FinalLink::follow);
  if (!file)
    return std::nullopt;
  auto too_large = [&] {
    return Error(std::vector<std::string>{"couldn't read " + path.string(),
                                          "larger than " + std::to_string(limit) + " bytes"});
  };
  // Refuses early, before reading anything; a file of exactly `limit` bytes is accepted.
  if (file->size > limit)
    throw too_large();
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->handle.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("couldn't read", path, errno);
    if (n == 0)
      break;
    // The file may have grown since it was looked at.
    if (static_cast<std::size_t>(n) > limit - out.size())
      throw too_large();
    // `out` never outgrows `limit`, so the subtraction above can't wrap. With a limit of 100 and
    // 90 bytes held, a read of 10 is kept and one of 11 throws.
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vellora::files
