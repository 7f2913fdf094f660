#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/error.hpp"
#include "update/feed.hpp"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

std::string status_text(const Fetched& fetched) {
  std::string text = std::to_string(fetched.status);
  if (!fetched.reason.empty())
    text += " " + fetched.reason;
  return text;
}

[[noreturn]] void install_failed(const std::string& what, int error) {
  throw Error(what + ": " + std::strerror(error)).context("couldn't install the update");
}

// Removes the private folder on every way out.
struct PrivateFolder {
  fs::path path;
  ~PrivateFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), key_(read_public_key(settings_.pubkey)) {}

async::Task<std::optional<Available>> Updater::check() {
  const Fetched fetched = co_await fetch_async(settings_.feed);
  if (fetched.status == 204)
    co_return std::nullopt;
  if (fetched.status < 200 || fetched.status > 299)
    throw Error("the update feed answered " + status_text(fetched));
  co_return read_feed(fetched.body, settings_.current_version);
}

async::Task<std::string> Updater::download(const Available& update, OnChunk on_chunk) {
  Fetched fetched = co_await fetch_async(update.url, std::move(on_chunk));
  if (fetched.status < 200 || fetched.status > 299)
    throw Error("Download request failed with status: `" + status_text(fetched) + "`");
  verify(key_, fetched.body, update.signature);
  co_return std::move(fetched.body);
}

void Updater::install(std::string_view verified) const {
  const fs::path& target = settings_.executable;
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0)
    install_failed(target.string(), errno);

  // Beside the executable, so that the rename stays on one file system.
  std::string pattern = (target.parent_path() / ".vellora-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    install_failed(target.parent_path().string(), errno);
  PrivateFolder folder{pattern};
  const fs::path next = folder.path / "next";

  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0)
    install_failed(next.string(), errno);
  const char* data = verified.data();
  std::size_t left = verified.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      install_failed(next.string(), error);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, current.st_mode & 0777) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    install_failed(next.string(), error);
  }
  if (::close(fd) != 0)
    install_failed(next.string(), errno);
  if (::rename(next.c_str(), target.c_str()) != 0)
    install_failed(target.string(), errno);
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

fs::path own_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw Error("couldn't find the program's own file: " + error.message());
  return path;
}

void restart(const fs::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = line.find('\0', at);
    args.push_back(line.substr(at, end - at));
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  if (args.empty())
    args.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(executable.c_str(), argv.data());
  throw Error(std::string("couldn't start the updated program: ") + std::strerror(errno));
}

}  // namespace vellora::update
