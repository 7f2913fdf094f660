#include "base/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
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

std::filesystem::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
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
  if (path.has_parent_path() && path.parent_path() != path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      fail("couldn't create the folder", path.parent_path(), ec.value());
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    fail("couldn't create the folder", path, errno);
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path app_folder() {
  const std::filesystem::path folder = config_home() / kFolderName;
  make_folder(folder, 0700);
  return folder;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600.
  Fd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.get() < 0)
    fail("couldn't create a temporary file for", path, errno);
  const std::filesystem::path temp = pattern;
  auto cleanup_and_fail = [&](const char* what, int err) {
    ::unlink(temp.c_str());
    fail(what, path, err);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      cleanup_and_fail("couldn't write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0)
    cleanup_and_fail("couldn't flush", errno);
  if (::close(file.release()) != 0)
    cleanup_and_fail("couldn't write", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0)
    cleanup_and_fail("couldn't replace", errno);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0)
    fail("couldn't flush the folder of", path, errno);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    fail("couldn't open", path, errno);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("couldn't read", path, errno);
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vellora::files
