/*
 * Builds a file's new content in the target's own folder, then puts it in place of the existing
 * target. beside() prefers a file without a name, which vanishes once its descriptor is closed,
 * and falls back to a named one. append() and read_whole() work on the descriptor, so they treat
 * both kinds alike. put_in_place_of() first makes sure the file has a name; until the replacement
 * succeeds, the destructor removes that name.
 */
#include "base/new_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"

namespace vellora::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw Error(what + ": " + std::strerror(error));
}

// A fresh hidden name beside `target`, its file made and closed again.
fs::path fresh_name(const fs::path& target, const std::string& prefix) {
  std::string pattern = (target.parent_path() / (prefix + "XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    fail(target.parent_path().string(), errno);
  ::close(fd);
  return fs::path(pattern);
}

}  // namespace

NewFile::NewFile(int fd, fs::path named, std::string prefix)
    : fd_(fd), named_(std::move(named)), prefix_(std::move(prefix)) {}

// The exchanges leave the source with -1 and an empty path, so its destructor neither closes the
// descriptor nor removes the file now owned here.
NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      named_(std::exchange(other.named_, {})),
      prefix_(std::move(other.prefix_)) {}

NewFile::~NewFile() {
  if (fd_ >= 0)
    ::close(fd_);
  if (!named_.empty())
    ::unlink(named_.c_str());
}

NewFile NewFile::beside(const fs::path& target, std::string_view prefix) {
  const fs::path folder = target.parent_path();
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700);
  if (unnamed >= 0)
    return NewFile(unnamed, {}, std::string(prefix));
  // These errors mean that the system or file system has no unnamed files; others, such as a
  // missing folder, would stop the named way too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    fail(folder.string(), errno);
  fs::path named = fresh_name(target, std::string(prefix));
  const int fd = ::open(named.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because unlink may change errno.
    const int error = errno;
    ::unlink(named.c_str());
    fail(named.string(), error);
  }
  return NewFile(fd, std::move(named), std::string(prefix));
}

fs::path NewFile::file() const {
  return fs::path("/proc/self/fd") / std::to_string(fd_);
}

void NewFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part: if 4 of 10 bytes go out, the loop carries on with the other 6.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      fail(file().string(), errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void NewFile::read_whole(const std::function<void(std::string_view)>& read) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    fail(file().string(), errno);
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file is passed on as an empty view. The view is
  // valid only during the callback.
  void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED)
    fail(file().string(), errno);
  try {
    read(std::string_view(static_cast<const char*>(mapped), size));
  } catch (...) {
    if (mapped)
      ::munmap(mapped, size);
    throw;
  }
  if (mapped)
    ::munmap(mapped, size);
}

fs::path NewFile::name_beside(const fs::path& target) {
  if (!named_.empty())
    return named_;
  // Linking needs a name that is free: take one, then give it to the file.
  fs::path name = fresh_name(target, prefix_);
  ::unlink(name.c_str());
  // Following the /proc link reaches the open file itself; without the flag the call would try to
  // link the symbolic link.
  if (::linkat(AT_FDCWD, file().c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    fail(name.string(), errno);
  named_ = std::move(name);
  return named_;
}

void NewFile::put_in_place_of(const fs::path& target) {
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0)
    fail(target.string(), errno);
  // Done before the replacement, so the new file never stands at the target with other
  // permissions. Only the permission bits are copied: 0100644 gives 0644.
  if (::fchmod(fd_, current.st_mode & 0777) != 0)
    fail(file().string(), errno);
  const fs::path next = name_beside(target);
  replace_file(next, target);
  // Renamed over the target: nothing is left to remove.
  named_.clear();
}

}  // namespace vellora::files
