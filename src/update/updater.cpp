#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "api/status.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "platform/http/transport.hpp"
#include "update/feed.hpp"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

namespace http = platform::http;

std::string status_text(const http::Head& head) {
  std::string text = std::to_string(head.status);
  const std::string_view reason =
      head.reason.empty() ? api::reason_phrase(head.status) : head.reason;
  if (!reason.empty())
    text += " " + std::string(reason);
  return text;
}

// A transfer that failed, told the way every failure of the updater's fetches is.
Error fetch_failed(const http::Failure& failure) {
  return Error(failure.links()).context("the update could not be fetched");
}

[[noreturn]] void install_failed(const std::string& what, int error) {
  throw Error(what + ": " + std::strerror(error)).context("couldn't install the update");
}

// The download's answer was not a success: nothing of its body is taken.
struct NotDownloaded {
  std::string status;
};

void write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      install_failed(path.string(), errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The legacy signature covers the whole file: read it mapped, never copied into memory.
void finish_whole(Verifier& verifier, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    install_failed(path.string(), errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    install_failed(path.string(), error);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED)
    install_failed(path.string(), errno);
  try {
    verifier.finish(std::string_view(static_cast<const char*>(mapped), size));
  } catch (...) {
    if (mapped)
      ::munmap(mapped, size);
    throw;
  }
  if (mapped)
    ::munmap(mapped, size);
}

}  // namespace

Download::~Download() {
  if (folder_.empty())
    return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

Updater::Updater(UpdaterSettings settings, std::shared_ptr<http::Transport> transport)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      key_(read_public_key(settings_.pubkey)) {}

async::Task<std::optional<app::AvailableUpdate>> Updater::check() {
  const auto client = transport_->open();
  http::Request request;
  request.url = settings_.feed;
  std::string body;
  http::Head head;
  try {
    head = co_await client->send(std::move(request),
                                 {nullptr, [&body](std::string_view data) { body.append(data); }});
  } catch (const http::Failure& failure) {
    throw fetch_failed(failure);
  }
  if (head.status == 204)
    co_return std::nullopt;
  if (head.status < 200 || head.status > 299)
    throw Error("the update feed answered " + status_text(head));
  co_return read_feed(body, settings_.current_version);
}

async::Task<Download> Updater::download(const app::AvailableUpdate& update, OnChunk on_chunk) {
  // Refused before a byte moves: another key, or a signature that is not for this release.
  // On the heap: the digest state is over-aligned, which a coroutine's frame need not be.
  auto verifier = std::make_unique<Verifier>(key_, update.signature);
  check_signed_release(verifier->trusted_comment(), update);

  // Beside the executable, so that the rename stays on one file system.
  const fs::path& target = settings_.executable;
  std::string pattern = (target.parent_path() / ".vellora-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    install_failed(target.parent_path().string(), errno);
  Download downloaded{fs::path(pattern)};
  const fs::path file = downloaded.file();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0)
    install_failed(file.string(), errno);
  struct Close {
    int fd;
    ~Close() {
      if (fd >= 0)
        ::close(fd);
    }
  } opened{fd};

  http::Request request;
  request.url = update.url;
  // The signature is over the bytes as published, and a program is larger than any record.
  request.compressed = false;
  request.body_limit = std::nullopt;
  std::optional<std::uint64_t> total;
  http::Receiver receiver{[&total](const http::Head& head) {
                            if (head.status < 200 || head.status > 299)
                              throw NotDownloaded{status_text(head)};
                            total = head.length;
                          },
                          [&](std::string_view data) {
                            if (on_chunk)
                              on_chunk(data.size(), total);
                            write_all(fd, data, file);
                            verifier->update(data);
                          }};
  const auto client = transport_->open();
  try {
    co_await client->send(std::move(request), std::move(receiver));
  } catch (const NotDownloaded& refused) {
    throw Error("Download request failed with status: `" + refused.status + "`");
  } catch (const http::Failure& failure) {
    throw fetch_failed(failure);
  }
  if (::close(std::exchange(opened.fd, -1)) != 0)
    install_failed(file.string(), errno);
  if (verifier->needs_whole())
    finish_whole(*verifier, file);
  else
    verifier->finish();
  co_return std::move(downloaded);
}

void Updater::install(Download& verified) const {
  const fs::path& target = settings_.executable;
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0)
    install_failed(target.string(), errno);
  const fs::path next = verified.file();
  const int fd = ::open(next.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    install_failed(next.string(), errno);
  if (::fchmod(fd, current.st_mode & 0777) != 0) {
    const int error = errno;
    ::close(fd);
    install_failed(next.string(), error);
  }
  if (::close(fd) != 0)
    install_failed(next.string(), errno);
  try {
    files::replace_file(next, target);
  } catch (const Error& e) {
    throw e.context("couldn't install the update");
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
